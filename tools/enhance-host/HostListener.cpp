#include "tools/enhance-host/HostListener.h"

namespace enhancehost {

void HostListener::OnFlashStateChanged(QIRReqType, uint32_t status)
{
    // Only capture requests are stored, so the type says nothing new.
    platform::MutexLock lock(m_mutex);
    m_flashStates.push_back(status);
}

void HostListener::OnDeferProcSvrChanged(uint32_t status)
{
    platform::MutexLock lock(m_mutex);
    m_clientStates.push_back(status);
}

std::vector<uint32_t> HostListener::FlashStates() const
{
    platform::MutexLock lock(m_mutex);
    return m_flashStates;
}

std::vector<uint32_t> HostListener::ClientStates() const
{
    platform::MutexLock lock(m_mutex);
    return m_clientStates;
}

}  // namespace enhancehost
