/*
 * Builds frames that own a private copy of the caller's pixels. Create checks the input and makes
 * the copy, and the constructor merely takes over the finished buffer.
 */
#include "host/IpsFrame.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/Log.h"

namespace ImageEnhance {

std::shared_ptr<IpsFrame> IpsFrame::Create(IpsPixelFormat format, uint32_t width, uint32_t height,
                                           const uint8_t *pixels, uint64_t size, int32_t deviceId)
{
    // Refused before the allocation, so a frame that exists has at least one byte.
    IPS_CHECK_RETURN_RET(pixels == nullptr || size == 0, nullptr);
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (copy == nullptr) {
        IPS_LOGE("alloc frame of %{public}lu bytes failed", static_cast<unsigned long>(size));
        return nullptr;
    }
    std::memcpy(copy.get(), pixels, size);
    // std::make_shared cannot reach the private constructor, hence the plain new; if that fails,
    // the caller gets an empty pointer.
    std::shared_ptr<IpsFrame> frame(new (std::nothrow)
                                        IpsFrame(format, width, height, std::move(copy), size, deviceId));
    return frame;
}

IpsFrame::IpsFrame(IpsPixelFormat format, uint32_t width, uint32_t height, std::unique_ptr<uint8_t[]> pixels,
                   uint64_t size, int32_t deviceId)
    : m_format(format),
      m_width(width),
      m_height(height),
      m_pixels(std::move(pixels)),
      m_size(size),
      m_deviceId(deviceId)
{
}

}  // namespace ImageEnhance
