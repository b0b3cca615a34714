/*
 * Measures how close a picture is to a reference by the mean squared difference of their luma
 * samples, given in decibels; colour is ignored.
 */
#include "tools/enhance-host/ImageQuality.h"

#include <algorithm>
#include <cmath>

namespace enhancehost {

bool ImageQuality::Psnr(const HostImage &picture, const HostImage &reference, double &db)
{
    size_t luma = picture.LumaSize();
    if (luma == 0 || picture.width != reference.width || picture.height != reference.height ||
        picture.pixels.size() < luma || reference.pixels.size() < luma) {
        return false;
    }
    double sum = 0;
    for (size_t i = 0; i < luma; ++i) {
        double diff = static_cast<double>(picture.pixels[i]) - reference.pixels[i];
        sum += diff * diff;
    }
    double mse = sum / static_cast<double>(luma);
    // A mean of 1 gives about 48.1 dB. Equal pictures would divide by zero, so they get
    // IDENTICAL_DB, which also caps near-equal ones.
    db = mse == 0 ? IDENTICAL_DB : std::min(IDENTICAL_DB, 10.0 * std::log10(255.0 * 255.0 / mse));
    return true;
}

}  // namespace enhancehost
