#pragma once

// The stored frame format of the reference image processing server: what its
// DeserializeFrame accepts and what the capture side (tests, the host
// program) writes into extra buffer files. Little-endian header, then pixels:
//
//   offset 0   u32 magic "IPSF"
//   offset 4   u32 width
//   offset 8   u32 height
//   offset 12  u32 pixel format (IpsPixelFormat)
//   offset 16  u64 payload size, which must equal the format's size for
//              width x height
//   offset 24  payload
//
// A stored frame is exactly header plus payload; anything else is refused.

#include <cstdint>
#include <vector>

#include "image_enhance/Export.h"

namespace ImageEnhance {

enum class IpsPixelFormat : uint32_t {
    GREY8 = 1,  // one 8-bit luma byte per pixel
    NV21 = 2,   // full luma plane, then interleaved V/U at half resolution
};

constexpr uint32_t IPS_FRAME_MAGIC = 0x46535049u;  // "IPSF" read little-endian
constexpr uint64_t IPS_FRAME_HEADER_SIZE = 24;
// Keeps a hostile header from asking for absurd allocations.
constexpr uint32_t IPS_FRAME_MAX_DIMENSION = 16384;

struct IpsFrameHeader {
    uint32_t magic = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint64_t payloadSize = 0;
};

class IPS_EXPORT IpsFrameFormat {
public:
    // Payload bytes of a width x height frame of the format; 0 when the
    // geometry is not valid for it (zero or too large, odd NV21 sides).
    static uint64_t PayloadSize(IpsPixelFormat format, uint32_t width, uint32_t height);

    // The stored form of one frame; empty when the geometry is invalid or
    // pixels does not hold exactly PayloadSize bytes.
    static std::vector<uint8_t> Write(IpsPixelFormat format, uint32_t width, uint32_t height,
                                      const std::vector<uint8_t> &pixels);

    // Checks a stored frame of size bytes at data. On success fills header
    // and points payload at the pixels inside data; returns 0. Returns -1 for
    // a null or short buffer, a wrong magic, an unknown format, an invalid
    // geometry, a payload size that does not fit the geometry, or a total
    // size other than header plus payload.
    static int32_t Parse(const uint8_t *data, uint64_t size, IpsFrameHeader &header, const uint8_t *&payload);
};

}  // namespace ImageEnhance
