#pragma once

// One frame as the reference image processing server holds it after
// DeserializeFrame: the header values and its own copy of the pixels, so the
// frame outlives the stored buffer it was read from. The service only keeps
// it and hands it back to TransformFrame.

#include <cstdint>
#include <memory>

#include "host/IpsFrameFormat.h"
#include "image_enhance/Export.h"

namespace ImageEnhance {

class IPS_EXPORT IpsFrame {
public:
    // Copies size bytes from pixels; Create gives an empty pointer when the
    // copy cannot be allocated.
    static std::shared_ptr<IpsFrame> Create(IpsPixelFormat format, uint32_t width, uint32_t height,
                                            const uint8_t *pixels, uint64_t size, int32_t deviceId);

    IpsPixelFormat Format() const { return m_format; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    int32_t DeviceId() const { return m_deviceId; }
    const uint8_t *Data() const { return m_pixels.get(); }
    uint64_t Size() const { return m_size; }

private:
    IpsFrame(IpsPixelFormat format, uint32_t width, uint32_t height, std::unique_ptr<uint8_t[]> pixels, uint64_t size,
             int32_t deviceId);

    IpsPixelFormat m_format;
    uint32_t m_width;
    uint32_t m_height;
    std::unique_ptr<uint8_t[]> m_pixels;
    uint64_t m_size;
    int32_t m_deviceId;
};

}  // namespace ImageEnhance
