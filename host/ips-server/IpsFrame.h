#pragma once

// One frame as the reference image processing server holds it: the header
// values and the pixels. A frame from DeserializeFrame points into the stored
// buffer it was made from, as a device's server maps the camera buffer it is
// given instead of copying it: the caller keeps that buffer alive as long as
// the frame. The service only keeps it and hands it back to TransformFrame.

#include <cstdint>
#include <memory>

#include "host/ips-server/IpsFrameFormat.h"
#include "image_enhance/Export.h"

namespace ImageEnhance {

class IPS_EXPORT IpsFrame {
public:
    // Copies size bytes from pixels; Create gives an empty pointer when the
    // copy cannot be allocated.
    static std::shared_ptr<IpsFrame> Create(IpsPixelFormat format, uint32_t width, uint32_t height,
                                            const uint8_t *pixels, uint64_t size, int32_t deviceId);
    // Points at size bytes of pixels that stay valid while the frame lives.
    static std::shared_ptr<IpsFrame> Borrow(IpsPixelFormat format, uint32_t width, uint32_t height,
                                            const uint8_t *pixels, uint64_t size, int32_t deviceId);

    IpsPixelFormat Format() const { return m_format; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    int32_t DeviceId() const { return m_deviceId; }
    const uint8_t *Data() const { return m_data; }
    uint64_t Size() const { return m_size; }

private:
    IpsFrame(IpsPixelFormat format, uint32_t width, uint32_t height, const uint8_t *data,
             std::unique_ptr<uint8_t[]> owned, uint64_t size, int32_t deviceId);

    IpsPixelFormat m_format;
    uint32_t m_width;
    uint32_t m_height;
    const uint8_t *m_data;
    // Empty for a borrowed frame.
    std::unique_ptr<uint8_t[]> m_owned;
    uint64_t m_size;
    int32_t m_deviceId;
};

}  // namespace ImageEnhance
