#pragma once

// 8-bit grey PNG files through libpng: written for the pictures of a run,
// read back by the tests and by whoever checks a run's pictures.

#include <cstdint>
#include <string>
#include <vector>

namespace enhancehost {

class GreyPng {
public:
    // Writes width x height levels (row after row) to path; 0 or -1 with
    // error set (a short size, a file that cannot be made, a libpng failure).
    static int32_t Write(const std::string &path, uint32_t width, uint32_t height, const std::vector<uint8_t> &levels,
                         std::string &error);
    // Reads an 8-bit grey, non-interlaced PNG; 0 or -1 with error set.
    static int32_t Read(const std::string &path, uint32_t &width, uint32_t &height, std::vector<uint8_t> &levels,
                        std::string &error);
};

}  // namespace enhancehost
