/*
 * Builds frames in two ways that differ in who owns the pixels: one copies them into a buffer the
 * frame frees, the other keeps the caller's pointer. The size is taken as given, so callers must
 * already have matched it to the format and sides.
 */
#include "host/ips-server/IpsFrame.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/Log.h"

namespace ImageEnhance {

std::shared_ptr<IpsFrame> IpsFrame::Create(IpsPixelFormat format, uint32_t width, uint32_t height,
                                           const uint8_t *pixels, uint64_t size, int32_t deviceId)
{
    IPS_CHECK_RETURN_RET(pixels == nullptr || size == 0, nullptr);
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (copy == nullptr) {
        IPS_LOGE("alloc frame of %{public}lu bytes failed", static_cast<unsigned long>(size));
        return nullptr;
    }
    std::memcpy(copy.get(), pixels, size);
    // Taken before the call below: arguments are evaluated in no fixed order, so copy could
    // already be emptied by the move when its address is read there.
    const uint8_t *data = copy.get();
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<IpsFrame> frame(new (std::nothrow)
                                        IpsFrame(format, width, height, data, std::move(copy), size, deviceId));
    return frame;
}

std::shared_ptr<IpsFrame> IpsFrame::Borrow(IpsPixelFormat format, uint32_t width, uint32_t height,
                                           const uint8_t *pixels, uint64_t size, int32_t deviceId)
{
    IPS_CHECK_RETURN_RET(pixels == nullptr || size == 0, nullptr);
    // With no owned buffer, destroying the frame frees nothing of the caller's.
    return std::shared_ptr<IpsFrame>(new (std::nothrow)
                                         IpsFrame(format, width, height, pixels, nullptr, size, deviceId));
}

IpsFrame::IpsFrame(IpsPixelFormat format, uint32_t width, uint32_t height, const uint8_t *data,
                   std::unique_ptr<uint8_t[]> owned, uint64_t size, int32_t deviceId)
    : m_format(format),
      m_width(width),
      m_height(height),
      m_data(data),
      m_owned(std::move(owned)),
      m_size(size),
      m_deviceId(deviceId)
{
}

}  // namespace ImageEnhance
