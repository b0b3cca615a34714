/*
 * Forwards both halves of the finished hand-shake to one latch.
 */
#include "host/MsgHandlerBase.h"

namespace Ips {

void MsgHandlerBase::Wait()
{
    m_finished.Wait();
}

void MsgHandlerBase::NoitifyFinished()
{
    (void)m_finished.Finish();
}

}  // namespace Ips
