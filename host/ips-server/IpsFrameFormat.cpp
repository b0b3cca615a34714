/*
 * Converts between pixels in memory and the stored frame, a 24-byte header followed by the
 * payload. Writing and parsing take the expected payload size from the same calculation, so they
 * agree on which geometries are valid. Numbers are put together byte by byte, which makes the
 * result independent of the host's byte order. Parsing copies no pixels: the payload pointer lies
 * inside the caller's buffer and lasts only as long as it does.
 */
#include "host/ips-server/IpsFrameFormat.h"

#include <cstring>

#include "platform/Log.h"

namespace ImageEnhance {
namespace {

void PutU32(std::vector<uint8_t> &out, uint32_t v)
{
    // Lowest byte first: 0x0102 goes out as 02 01 00 00.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void PutU64(std::vector<uint8_t> &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Byte-wise reads: a stored frame sits at any address inside a loaded file.
uint32_t GetU32(const uint8_t *p)
{
    uint32_t v = 0;
    // Starts at the highest byte, each shift making room for the next lower one: 02 01 00 00 gives
    // 0x0102 again.
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

uint64_t GetU64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

uint64_t IpsFrameFormat::PayloadSize(IpsPixelFormat format, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > IPS_FRAME_MAX_DIMENSION || height > IPS_FRAME_MAX_DIMENSION) {
        return 0;
    }
    // At most 16384 x 16384 = 2^28, so neither this nor the NV21 size can overflow.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    switch (format) {
        case IpsPixelFormat::GREY8:
            return pixels;
        case IpsPixelFormat::NV21:
            // The chroma plane is subsampled 2x2, so both sides must be even.
            if ((width % 2) != 0 || (height % 2) != 0) {
                return 0;
            }
            // Each 2x2 block adds one V and one U byte: 4x2 pixels take 8 + 4 = 12 bytes.
            return pixels + pixels / 2;
        // Parse casts the header's raw number to the enum, so values that name no format do arrive
        // here.
        default:
            return 0;
    }
}

std::vector<uint8_t> IpsFrameFormat::Write(IpsPixelFormat format, uint32_t width, uint32_t height,
                                           const std::vector<uint8_t> &pixels)
{
    const uint64_t payloadSize = PayloadSize(format, width, height);
    // The zero test is needed by itself: empty pixels would otherwise match the 0 of an invalid
    // geometry.
    if (payloadSize == 0 || pixels.size() != payloadSize) {
        IPS_LOGE("invalid frame %{public}ux%{public}u format %{public}u with %{public}zu bytes", width, height,
                 static_cast<uint32_t>(format), pixels.size());
        return {};
    }
    std::vector<uint8_t> out;
    out.reserve(IPS_FRAME_HEADER_SIZE + pixels.size());
    PutU32(out, IPS_FRAME_MAGIC);
    PutU32(out, width);
    PutU32(out, height);
    PutU32(out, static_cast<uint32_t>(format));
    PutU64(out, payloadSize);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

int32_t IpsFrameFormat::Parse(const uint8_t *data, uint64_t size, IpsFrameHeader &header, const uint8_t *&payload)
{
    // Cleared first, so that every failure leaves it null; header is written only on success.
    payload = nullptr;
    IPS_CHECK_RETURN_RET(data == nullptr, -1);
    // Must come before the reads below, and keeps the subtraction in the last size check from
    // wrapping.
    IPS_CHECK_RETURN_RET(size < IPS_FRAME_HEADER_SIZE, -1);
    IpsFrameHeader parsed;
    parsed.magic = GetU32(data);
    parsed.width = GetU32(data + 4);
    parsed.height = GetU32(data + 8);
    parsed.format = GetU32(data + 12);
    parsed.payloadSize = GetU64(data + 16);
    if (parsed.magic != IPS_FRAME_MAGIC) {
        IPS_LOGE("bad frame magic 0x%{public}x", parsed.magic);
        return -1;
    }
    const uint64_t expected = PayloadSize(static_cast<IpsPixelFormat>(parsed.format), parsed.width, parsed.height);
    if (expected == 0 || parsed.payloadSize != expected) {
        IPS_LOGE("bad frame geometry %{public}ux%{public}u format %{public}u payload %{public}lu", parsed.width,
                 parsed.height, parsed.format, static_cast<unsigned long>(parsed.payloadSize));
        return -1;
    }
    // A 4x2 NV21 frame must be 36 bytes in all: 36 - 24 = 12.
    if (size - IPS_FRAME_HEADER_SIZE != parsed.payloadSize) {
        IPS_LOGE("frame size %{public}lu does not match payload %{public}lu", static_cast<unsigned long>(size),
                 static_cast<unsigned long>(parsed.payloadSize));
        return -1;
    }
    header = parsed;
    payload = data + IPS_FRAME_HEADER_SIZE;
    return 0;
}

}  // namespace ImageEnhance
