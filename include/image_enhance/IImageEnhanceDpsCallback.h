#pragma once

/// \file
/// The deferred-processing client's callback.

#include <cstdint>
#include <string>

#include "image_enhance/Export.h"

/// The deferred-processing client's callback, implemented by the client,
/// registered with ImageEnhanceDps::RegisterCallback() and called by the
/// service on its own threads (an abort error of ImageEnhanceDps::Interrupt()
/// on the interrupting thread, before Interrupt returns). Slot order is part
/// of the contract with the client binary.
///
/// The service holds none of its locks while it calls these, so any call of
/// the front ends (ImageEnhanceDps, ImageEnhanceIps) is allowed from inside
/// any callback: a retry with ProcessImage from OnError, an Interrupt from
/// OnProcessDone, SetDpsAlive from OnStatusChanged. Each ProcessImage ends in
/// exactly one OnProcessDone or OnError, and no second one follows it.
class IPS_EXPORT IImageEnhanceDpsCallback {
public:
    virtual ~IImageEnhanceDpsCallback() = default;
    /// An image is done.
    /// \param imageId the image as ImageEnhanceDps::ProcessImage() named it.
    /// \param result the image processing server's output value.
    /// \param degraded whether the server made a degraded image.
    virtual void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) = 0;
    /// The service status changed; also reported again when the client
    /// announces itself with ImageEnhanceDps::SetDpsAlive().
    /// \param status 0 normal, 1 storage full, 3 hot.
    virtual void OnStatusChanged(uint32_t status) = 0;
    /// An image failed; it is not processed further.
    /// \param imageId the image as ImageEnhanceDps::ProcessImage() named it.
    /// \param code 0 the request could not be turned into frames, 1 the
    ///        processing failed (or the capture side was busy, or the work
    ///        was paused), 2 it timed out, 3 the device is too hot, 4 the
    ///        server had not finished, 5 aborted by
    ///        ImageEnhanceDps::Interrupt().
    virtual void OnError(const std::string &imageId, int32_t code) = 0;
};
