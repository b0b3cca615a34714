/*
 * Keeps jobs in a fixed ring under one mutex: EnqueJob writes at the tail and DequeJob takes from
 * the head. Equal indexes mean empty, so one slot stays unused and at most JOB_QUEUE_SIZE - 1 jobs
 * are pending.
 */
#include "scheduler/JobQueue.h"

#include "common/SchedulerUtil.h"
#include "platform/Log.h"

int32_t JobQueue::EnqueJob(uint64_t uuid, const std::shared_ptr<QIRCommand> &command)
{
    // Null has to be refused here, because DequeJob and DumpEvent dereference the stored command
    // without a check.
    IPS_CHECK_RETURN_RET(command == nullptr, QIRCResultFail);
    platform::MutexLock lock(m_mutex);
    if (Next(m_tail) == m_head) {
        // One more write would make the ring read as empty and lose every
        // pending job.
        IPS_LOGE("job queue full, refuse uuID=%{public}lu, execType=%{public}u, head=%{public}u, tail=%{public}u", uuid,
                 command->m_executeType, m_head, m_tail);
        return QIRCResultFail;
    }
    RuntimeJob &slot = m_jobs[m_tail];
    slot.uuid = uuid;
    slot.status = JobStatus::READY;
    slot.command = command;
    IPS_LOGI("enter EnqueJob uuID=%{public}lu, execType=%{public}u, tail=%{public}u", uuid, command->m_executeType,
             m_tail);
    m_tail = Next(m_tail);
    return QIRCResultSuccess;
}

// The answer can be outdated once the lock is released, so EnqueJob makes the same test again
// itself.
bool JobQueue::IsFull()
{
    platform::MutexLock lock(m_mutex);
    return Next(m_tail) == m_head;
}

uint32_t JobQueue::Pending()
{
    platform::MutexLock lock(m_mutex);
    // Adding the size first keeps the unsigned subtraction from going below zero once the tail has
    // wrapped: in a ring of 8 with head 6 and tail 2, (2 + 8 - 6) % 8 = 4.
    return (m_tail + JOB_QUEUE_SIZE - m_head) % JOB_QUEUE_SIZE;
}

bool JobQueue::DequeJob(RuntimeJob &job)
{
    platform::MutexLock lock(m_mutex);
    uint32_t pending = (m_tail + JOB_QUEUE_SIZE - m_head) % JOB_QUEUE_SIZE;
    // Bounded by the pending count rather than by comparing indexes, so the walk also ends
    // correctly across the wrap.
    for (uint32_t localHead = m_head; pending > 0; localHead = Next(localHead), --pending) {
        RuntimeJob &slot = m_jobs[localHead];
        IPS_LOGI("enter DequeJob uuID=%{public}lu, status=%{public}u, execType=%{public}u, localHead=%{public}u",
                 slot.uuid, slot.status, slot.command->m_executeType, localHead);
        if (slot.status != JobStatus::READY) {
            continue;
        }
        slot.status = JobStatus::IN_PROCESS;
        // Jobs are taken in the order they were written, so the head moves by
        // one whichever slot was taken.
        m_head = Next(m_head);
        // Copied out under the lock, since the head has moved on and a later EnqueJob may reuse
        // the slot. Until then the slot still refers to the command.
        job.uuid = slot.uuid;
        job.status = JobStatus::IN_PROCESS;
        job.command = slot.command;
        return true;
    }
    return false;
}

void JobQueue::DumpEvent()
{
    platform::MutexLock lock(m_mutex);
    if (m_head > m_tail) {
        IPS_LOGE("m_head > m_tail");
        return;
    }
    for (uint32_t index = m_head; index < m_tail; ++index) {
        const RuntimeJob &slot = m_jobs[index];
        IPS_LOGW("uuID:%{public}lu, status:%{public}s, execType:%{public}s, scheduleType:%{public}s", slot.uuid,
                 SchedulerUtil::JobStatus2Str(slot.status).c_str(),
                 SchedulerUtil::ExecuteType2Str(slot.command->m_executeType).c_str(),
                 SchedulerUtil::SchedulerType2Str(slot.command->m_schedulerType).c_str());
    }
}
