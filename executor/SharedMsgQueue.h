#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/IMsgHandler.h"
#include "host/MsgQueue.h"
#include "platform/Mutex.h"

// The process-wide timer queue of every time-out monitor. It runs while at
// least one monitor holds a start of it.
//
// Lock order: a monitor's set-up mutex, then (after its item mutex is
// released) this queue's m_mutex; m_mutex is never taken while an item mutex
// is held.
class SharedMsgQueue {
public:
    static SharedMsgQueue &Instance();

    // 0 when the queue runs for this caller (the first caller's name and
    // priority start it, later callers only count); -1 when it cannot start.
    int32_t Start(const std::string &name, Ips::Thread::Priority priority) EXCLUDES(m_mutex);
    // Releases one start; the last one stops the queue.
    void Stop() EXCLUDES(m_mutex);
    // The queue's result: 0 = queued, -1 when it is not running.
    int32_t QueueMsg(std::shared_ptr<Ips::IMsgHandler> handler, uint64_t delayNs);
    void RemoveItem(std::shared_ptr<Ips::IMsgHandler> handler);

    SharedMsgQueue(const SharedMsgQueue &) = delete;
    SharedMsgQueue &operator=(const SharedMsgQueue &) = delete;

private:
    SharedMsgQueue() = default;
    ~SharedMsgQueue() = default;

    int32_t m_startCount GUARDED_BY(m_mutex) = 0;
    platform::Mutex m_mutex;
    Ips::MsgQueue m_msgQueue;
};
