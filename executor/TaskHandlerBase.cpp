/*
 * Blocks a submitter until its task reports completion; the flag preserves a notification that
 * comes before Wait.
 */
#include "executor/TaskHandlerBase.h"

void TaskHandlerBase::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_finished) {
        m_cond.wait(lock);
    }
}

void TaskHandlerBase::NotifyFinished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_cond.notify_one();
}
