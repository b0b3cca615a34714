#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "host/IMsgHandler.h"
#include "host/Thread.h"
#include "platform/Mutex.h"

namespace Ips {

// The host's message queue: one thread that runs queued handlers once their
// delay (steady clock) has passed, earliest due first, equal due times in
// queueing order. Handlers run without the queue's lock, so they may queue,
// withdraw, stop or even destroy their own queue.
//
// Lock order: m_lifeMutex (Start/Stop) before m_mutex (the table).
class MsgQueue {
public:
    using Clock = std::chrono::steady_clock;
    // Where the queue reads the time; tests freeze it to see equal due times.
    using NowFunc = Clock::time_point (*)();

    MsgQueue();
    explicit MsgQueue(NowFunc now);
    // Stops the queue. Destroyed by one of its own handlers, it drops what
    // is still queued and its thread ends after that handler.
    ~MsgQueue();
    MsgQueue(const MsgQueue &) = delete;
    MsgQueue &operator=(const MsgQueue &) = delete;

    // 0 = started; -1 when it already runs or no thread could be made. May be
    // called again after Stop().
    int32_t Start(const std::string &name, Thread::Priority priority) EXCLUDES(m_lifeMutex, m_mutex);
    // 0 = accepted; -1 for a null handler or a queue that is not started.
    // `priority` is accepted for the host's call shape; every caller passes 0.
    int32_t QueueMsg(std::shared_ptr<IMsgHandler> handler, uint64_t delayNs, uint32_t priority) EXCLUDES(m_mutex);
    // 0 when the handler was still queued and is now withdrawn (every queued
    // entry of it); -1 when it is not queued (running, finished, unknown).
    int32_t RemoveMsg(std::shared_ptr<IMsgHandler> handler, uint32_t priority) EXCLUDES(m_mutex);
    // Ends the thread and drops the handlers still queued without running
    // them. From another thread it returns once the thread has ended; from
    // inside a handler it returns at once and the thread ends after that
    // handler.
    void Stop() EXCLUDES(m_lifeMutex, m_mutex);

    bool IsStarted() const EXCLUDES(m_mutex);
    // Linux thread id of the queue's thread, 0 when it is not running.
    pid_t GetTid() const { return m_worker.GetTid(); }

private:
    // Due time, then queueing sequence: the map's order is the run order.
    using Key = std::pair<Clock::time_point, uint64_t>;
    using Table = std::map<Key, std::shared_ptr<IMsgHandler>>;

    class Worker : public Thread {
    public:
        explicit Worker(MsgQueue &queue) : m_queue(queue) {}
        ~Worker() override = default;

    protected:
        bool ThreadLoop() override { return m_queue.RunOne(); }

    private:
        MsgQueue &m_queue;
    };

    // One round of the thread: wait for the first due handler and run it.
    // False once the queue stops.
    bool RunOne() EXCLUDES(m_mutex);
    // Closes the table and hands back what was still queued.
    Table CloseTable() EXCLUDES(m_mutex);

    const NowFunc m_now;
    platform::Mutex m_lifeMutex ACQUIRED_BEFORE(m_mutex);
    mutable platform::Mutex m_mutex;
    platform::CondVar m_cond;
    Table m_table GUARDED_BY(m_mutex);
    uint64_t m_sequence GUARDED_BY(m_mutex) = 0;
    bool m_accepting GUARDED_BY(m_mutex) = false;
    bool m_stopping GUARDED_BY(m_mutex) = false;
    Worker m_worker;
};

}  // namespace Ips
