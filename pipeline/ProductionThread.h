#pragma once

// The request generators' production thread, kept parked between runs: a
// run takes it, hands it the generator's production loop as one job and, at
// Stop, waits for the job to return and parks the thread again. Creating a
// thread per run, and joining it with its stack released, cost more than the
// first frame's read. A run that finds no parked thread asks the thread seam
// for a new one. At most one thread is kept parked; it is joined when the
// library unloads (or the process exits).
//
// Lock order: each mutex here is a leaf; no job runs under one.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace Ips {
class Thread;
}

class ProductionThread {
public:
    // The production thread's name, as the thread seam sees it.
    static constexpr const char *THREAD_NAME = "qir generator";

    // The parked thread, or a new one started through the thread seam; empty
    // when the system gives no thread.
    static std::unique_ptr<ProductionThread> Take();
    // Keeps an idle thread for the next run; ends it instead when a thread is
    // parked already or the parking has closed.
    static void Park(std::unique_ptr<ProductionThread> thread);
    // Ends the parked thread, if any, so that the next run asks the seam.
    static void EndParked();

    // Waits for the job, then ends and joins the thread.
    ~ProductionThread();
    ProductionThread(const ProductionThread &) = delete;
    ProductionThread &operator=(const ProductionThread &) = delete;

    // Hands the idle thread its job; false (job dropped) when it has one.
    bool Run(std::function<void()> job) EXCLUDES(m_mutex);
    // Returns once the job handed over last has returned.
    void WaitIdle() EXCLUDES(m_mutex);

private:
    class Loop;

    ProductionThread();
    // One round of the thread: waits for a job and runs it; false once the
    // thread is told to end.
    bool RunNextJob() EXCLUDES(m_mutex);

    platform::Mutex m_mutex;
    // Wakes the thread for a job or its end.
    platform::CondVar m_jobCond;
    // Wakes WaitIdle once the job has returned.
    platform::CondVar m_idleCond;
    std::function<void()> m_job GUARDED_BY(m_mutex);
    bool m_busy GUARDED_BY(m_mutex) = false;
    bool m_exit GUARDED_BY(m_mutex) = false;
    // Started by Take before the object is handed out; joined by the destructor.
    std::unique_ptr<Loop> m_loop;
};
