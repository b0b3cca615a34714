#pragma once

// One picture as the host program handles it: grey8 (luma only) or NV21
// (luma plane, then interleaved V/U at half resolution).

#include <cstdint>
#include <vector>

#include "tools/enhance-host/HostOptions.h"

namespace enhancehost {

struct HostImage {
    uint32_t width = 0;
    uint32_t height = 0;
    SceneFormat format = SceneFormat::GREY8;
    std::vector<uint8_t> pixels;

    size_t LumaSize() const { return static_cast<size_t>(width) * height; }
    // Bytes of the whole picture in its format.
    static size_t ByteSize(SceneFormat format, uint32_t width, uint32_t height)
    {
        size_t luma = static_cast<size_t>(width) * height;
        return format == SceneFormat::NV21 ? luma + luma / 2 : luma;
    }
};

}  // namespace enhancehost
