#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "host/threadmanager/IThreadManager.h"
#include "platform/Mutex.h"

namespace threadmanager {

// A small pool of workers behind IThreadManager. Submitted tasks run one at
// a time in submission order (the executor relies on one-after-another
// runs), each on whichever worker is free.
class ThreadManager : public IThreadManager {
public:
    static constexpr int WORKER_COUNT = 2;
    // The name of the workers, as the thread seam sees it.
    static constexpr const char *WORKER_THREAD = "qire threadmgr";

    ThreadManager();
    // Drops the tasks not yet begun, waits for a running one, joins.
    ~ThreadManager() override;
    ThreadManager(const ThreadManager &) = delete;
    ThreadManager &operator=(const ThreadManager &) = delete;

    int32_t SubmitTask(std::shared_ptr<TaskHandlerBase> task) override EXCLUDES(m_mutex);
    int32_t WaitIdle(uint32_t timeoutMs) override EXCLUDES(m_mutex);
    std::vector<int> GetThreadIds() override EXCLUDES(m_mutex);

private:
    static void *Entry(void *arg);
    void WorkerLoop() EXCLUDES(m_mutex);

    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    std::deque<std::shared_ptr<TaskHandlerBase>> m_tasks GUARDED_BY(m_mutex);
    bool m_busy GUARDED_BY(m_mutex) = false;
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::vector<int> m_tids GUARDED_BY(m_mutex);
    std::vector<pthread_t> m_threads;
};

}  // namespace threadmanager
