#pragma once

#include <cstdint>
#include <memory>

namespace YxCamera {
class ICameraBuffer;
}

// One cloud file loaded by the cloud file store: the camera buffer holding
// its content from the first byte, and the file's length.
struct CloudFileBuffer {
    std::shared_ptr<YxCamera::ICameraBuffer> buffer;
    uint64_t size = 0;
};
