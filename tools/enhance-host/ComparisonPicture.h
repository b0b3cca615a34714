#pragma once

// The picture of one capture: its first noisy frame on the left and the
// server's merged result on the right, luma only, with a white strip between.

#include <cstdint>
#include <string>

#include "tools/enhance-host/HostImage.h"

namespace enhancehost {

class ComparisonPicture {
public:
    static constexpr uint32_t GAP = 4;
    static constexpr uint8_t GAP_LEVEL = 255;

    // The grey8 picture (2 x width + GAP) x height; empty pixels when the two
    // differ in size or are empty.
    static HostImage Compose(const HostImage &left, const HostImage &right);
    // Composes and writes it as PNG; 0 or -1 with error set.
    static int32_t Write(const std::string &path, const HostImage &left, const HostImage &right, std::string &error);
};

}  // namespace enhancehost
