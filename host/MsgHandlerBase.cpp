#include "host/MsgHandlerBase.h"

namespace Ips {

void MsgHandlerBase::Wait()
{
    platform::MutexLock lock(m_mutex);
    while (!m_finished) {
        m_cond.Wait(lock);
    }
}

void MsgHandlerBase::NoitifyFinished()
{
    platform::MutexLock lock(m_mutex);
    m_finished = true;
    // Every waiter is released, not just one: the flag never goes back.
    m_cond.NotifyAll();
}

}  // namespace Ips
