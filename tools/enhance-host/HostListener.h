#pragma once

// The camera host's listener: records the storage states and the client's
// comings and goings that the capture side reports. Called on the service's
// threads.

#include <cstdint>
#include <vector>

#include <image_enhance/IImageEnhanceIpsListener.h>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace enhancehost {

class HostListener : public IImageEnhanceIpsListener {
public:
    void OnFlashStateChanged(QIRReqType type, uint32_t status) override EXCLUDES(m_mutex);
    void OnDeferProcSvrChanged(uint32_t status) override EXCLUDES(m_mutex);

    std::vector<uint32_t> FlashStates() const EXCLUDES(m_mutex);
    std::vector<uint32_t> ClientStates() const EXCLUDES(m_mutex);

private:
    mutable platform::Mutex m_mutex;
    std::vector<uint32_t> m_flashStates GUARDED_BY(m_mutex);
    std::vector<uint32_t> m_clientStates GUARDED_BY(m_mutex);
};

}  // namespace enhancehost
