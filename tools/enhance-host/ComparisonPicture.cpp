/*
 * Joins two equally sized images into one grey picture and hands it to the PNG writer. Compose
 * reports unusable input through empty pixels, which Write turns into an error before a file is
 * touched.
 */
#include "tools/enhance-host/ComparisonPicture.h"

#include <algorithm>

#include "tools/enhance-host/GreyPng.h"

namespace enhancehost {

HostImage ComparisonPicture::Compose(const HostImage &left, const HostImage &right)
{
    HostImage picture;
    const uint32_t w = left.width;
    const uint32_t h = left.height;
    // Pixels beyond the luma are allowed, as only the first w * h bytes are read.
    if (w == 0 || h == 0 || right.width != w || right.height != h || left.pixels.size() < left.LumaSize() ||
        right.pixels.size() < right.LumaSize()) {
        return picture;
    }
    picture.width = 2 * w + GAP;
    picture.height = h;
    // The whole picture starts at the gap level, so the strip is simply what the row copies leave:
    // at width 64 the picture is 132 wide and the right image starts at column 68.
    picture.pixels.assign(picture.LumaSize(), GAP_LEVEL);
    for (uint32_t y = 0; y < h; ++y) {
        auto row = picture.pixels.begin() + static_cast<size_t>(y) * picture.width;
        auto leftRow = left.pixels.begin() + static_cast<size_t>(y) * w;
        auto rightRow = right.pixels.begin() + static_cast<size_t>(y) * w;
        std::copy(leftRow, leftRow + w, row);
        std::copy(rightRow, rightRow + w, row + w + GAP);
    }
    return picture;
}

int32_t ComparisonPicture::Write(const std::string &path, const HostImage &left, const HostImage &right,
                                 std::string &error)
{
    HostImage picture = Compose(left, right);
    if (picture.pixels.empty()) {
        error = "the frame and the merged result differ in size";
        return -1;
    }
    return GreyPng::Write(path, picture.width, picture.height, picture.pixels, error);
}

}  // namespace enhancehost
