#pragma once

// The one reading of an unsigned decimal number: request and buffer ids in
// stage file names, the numbers of the configuration files and of the tools'
// command lines.

#include <cstdint>
#include <string_view>

namespace yx {

class DecimalNumber {
public:
    // True for the digits of a number from 0 to 2^64-1 and nothing else: no
    // sign, no blank, no leading zero ("0" itself is fine). A number has one
    // spelling, so a stage file named "05" never stands for id 5, whose file
    // is "5".
    static bool Parse(std::string_view text, uint64_t &value);
};

}  // namespace yx
