#pragma once

// Where the run loop finds the server's merged result of a processed
// capture, to draw its picture and measure it against the clean scene.

#include <cstdint>

#include "tools/enhance-host/HostImage.h"

namespace enhancehost {

class IMergedOutputs {
public:
    virtual ~IMergedOutputs() = default;
    // The merged picture of requestId, whose done callback carried result
    // (the server's output id); false when the server handed none.
    virtual bool Read(uint64_t requestId, uint64_t result, HostImage &merged) = 0;
};

}  // namespace enhancehost
