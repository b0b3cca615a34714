#pragma once

#include <cstdint>
#include <memory>

namespace YxCamera {
class ICameraBuffer;
}

namespace ImageEnhance {

// A result buffer as the image processing server's interface describes it:
// 8 reserved bytes, a 64-bit buffer description and the camera buffer.
struct ImageEnhanceServerRetBuffer {
    uint64_t reserved = 0;
    uint64_t format = 0;
    std::shared_ptr<YxCamera::ICameraBuffer> buffer;
};

}  // namespace ImageEnhance
