#pragma once

// The deferred-processing client's callback, implemented by the client and
// called by the service on its own threads. Slot order is part of the
// contract with the client binary.
//
// The service holds none of its locks while it calls these, so any call of
// the front end (ImageEnhanceDps) is allowed from inside any callback: a
// retry with ProcessImage from OnError, an Interrupt from OnProcessDone,
// SetDpsAlive from OnStatusChanged. Each ProcessImage ends in exactly one
// OnProcessDone or OnError, and no second one follows it. The
// abort errors of an Interrupt arrive on the interrupting thread before
// Interrupt returns, so a callback that interrupts hears them inside its
// own call.

#include <cstdint>
#include <string>

#include "platform/Export.h"

class IPS_EXPORT IImageEnhanceDpsCallback {
public:
    virtual ~IImageEnhanceDpsCallback() = default;
    // An image is done; result is the server's output value.
    virtual void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) = 0;
    // The service status: 0 normal, 1 storage full, 3 hot.
    virtual void OnStatusChanged(uint32_t status) = 0;
    virtual void OnError(const std::string &imageId, int32_t code) = 0;
};
