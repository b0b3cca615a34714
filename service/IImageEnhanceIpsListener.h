#pragma once

// The capture host's listener, implemented by the host and called by the
// service. Slot order is part of the contract with the host binary.
//
// The service holds none of its locks while it calls these, so any call of
// either front end (ImageEnhanceIps, ImageEnhanceDps) is allowed from inside
// them.

#include <cstdint>

#include "common/QIRDefines.h"
#include "platform/Export.h"

class IPS_EXPORT IImageEnhanceIpsListener {
public:
    virtual ~IImageEnhanceIpsListener() = default;
    // The storage (flash) status of a request type changed.
    virtual void OnFlashStateChanged(QIRReqType type, uint32_t status) = 0;
    // 1 when the deferred-processing client announced itself, 0 when it left.
    virtual void OnDeferProcSvrChanged(uint32_t status) = 0;
};
