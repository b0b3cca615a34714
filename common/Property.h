#pragma once

#include <cstdint>
#include <string>

namespace yx {
namespace os {

class Property {
public:
    // Reads a boolean system parameter: "1", "y", "yes", "true", "on" are
    // true, "0", "n", "no", "false", "off" false (case-sensitive); anything
    // else, or nothing, gives the default.
    static bool GetParameterBool(std::string key, uint8_t def);
};

}  // namespace os
}  // namespace yx
