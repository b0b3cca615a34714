#pragma once

/// \file
/// The capture host's listener.

#include <cstdint>

#include "image_enhance/Export.h"
#include "image_enhance/QIRReqType.h"

/// The capture host's listener, implemented by the host, registered with
/// ImageEnhanceIps::RegisterListener() and called by the service from
/// whichever thread noticed the change: one of its own, or the thread of a
/// front-end call. Slot order is part of the contract with the host binary.
///
/// The service holds none of its locks while it calls these, so any call of
/// either front end (ImageEnhanceIps, ImageEnhanceDps) is allowed from inside
/// them.
class IPS_EXPORT IImageEnhanceIpsListener {
public:
    virtual ~IImageEnhanceIpsListener() = default;
    /// The storage (flash) status of a request type changed.
    /// \param type the request type whose store changed.
    /// \param status 0 normal, 1 the stored bytes reached their limit, 2 the
    ///        free space is low.
    virtual void OnFlashStateChanged(QIRReqType type, uint32_t status) = 0;
    /// The deferred-processing client came or went
    /// (ImageEnhanceDps::SetDpsAlive()).
    /// \param status 1 when the client announced itself, 0 when it left.
    virtual void OnDeferProcSvrChanged(uint32_t status) = 0;
};
