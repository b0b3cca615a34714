/*
 * One mutex-guarded flag, never reset, picks the first finisher and releases waiters.
 */
#include "common/FinishLatch.h"

namespace yx {

bool FinishLatch::Finish()
{
    platform::MutexLock lock(m_mutex);
    if (m_finished) {
        return false;
    }
    m_finished = true;
    m_cond.NotifyAll();
    return true;
}

void FinishLatch::Wait()
{
    platform::MutexLock lock(m_mutex);
    // Loops because a condition variable can wake without a notification.
    while (!m_finished) {
        m_cond.Wait(lock);
    }
}

bool FinishLatch::IsFinished()
{
    platform::MutexLock lock(m_mutex);
    return m_finished;
}

}  // namespace yx
