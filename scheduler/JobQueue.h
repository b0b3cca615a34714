#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/ExecuteCmdInfo.h"
#include "platform/Mutex.h"

// One priority class of pending asynchronous work: a fixed ring of slots that
// the trigger-processing strategy fills and drains. Enqueue and dequeue never
// allocate; they copy only the command's shared pointer.
class JobQueue {
public:
    static constexpr uint32_t JOB_QUEUE_SIZE = 8;
    // With head == tail meaning empty, the ring can tell apart one job fewer
    // than it has slots.
    static constexpr uint32_t MAX_PENDING_JOBS = JOB_QUEUE_SIZE - 1;

    JobQueue() = default;
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // 0 when the job was written; -1 (with an error line) for a null command
    // or when MAX_PENDING_JOBS are already pending, so that no pending job is
    // ever overwritten.
    int32_t EnqueJob(uint64_t uuid, const std::shared_ptr<QIRCommand> &command) EXCLUDES(m_mutex);
    // True when MAX_PENDING_JOBS are pending, so that EnqueJob would refuse.
    bool IsFull() EXCLUDES(m_mutex);
    // Takes the oldest ready job; false when none is pending.
    bool DequeJob(RuntimeJob &job) EXCLUDES(m_mutex);
    // The jobs written and not yet taken.
    uint32_t Pending() EXCLUDES(m_mutex);
    // Logs the pending jobs.
    void DumpEvent() EXCLUDES(m_mutex);

private:
    static uint32_t Next(uint32_t index) { return (index + 1) % JOB_QUEUE_SIZE; }

    platform::Mutex m_mutex;
    uint32_t m_head GUARDED_BY(m_mutex) = 0;
    uint32_t m_tail GUARDED_BY(m_mutex) = 0;
    std::array<RuntimeJob, JOB_QUEUE_SIZE> m_jobs GUARDED_BY(m_mutex);
};
