#pragma once

// Peak signal-to-noise ratio of a picture against its clean reference, on
// the luma plane (what both formats share and what the pictures show).

#include "tools/enhance-host/HostImage.h"

namespace enhancehost {

class ImageQuality {
public:
    // What two identical pictures score: the ratio is unbounded there, and a
    // finite value keeps tables and JSON readable.
    static constexpr double IDENTICAL_DB = 100.0;

    // PSNR in dB for 8-bit levels; false when the two lumas differ in size
    // or are empty.
    static bool Psnr(const HostImage &picture, const HostImage &reference, double &db);
};

}  // namespace enhancehost
