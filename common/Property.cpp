#include "common/Property.h"

#include <cstring>

#include "platform/Parameter.h"

namespace yx {
namespace os {

namespace {
constexpr uint32_t PARAM_VALUE_LEN = 92;
}

bool Property::GetParameterBool(std::string key, uint8_t def)
{
    char value[PARAM_VALUE_LEN] = {0};
    int len = GetParameter(key.c_str(), "", value, PARAM_VALUE_LEN);
    bool fallback = def != 0;
    if (len <= 0) {
        return fallback;
    }
    if (len == 1) {
        if (value[0] == '0' || value[0] == 'n') {
            return false;
        }
        if (value[0] == '1' || value[0] == 'y') {
            return true;
        }
        return fallback;
    }
    if (std::strcmp(value, "no") == 0 || std::strcmp(value, "false") == 0 || std::strcmp(value, "off") == 0) {
        return false;
    }
    if (std::strcmp(value, "yes") == 0 || std::strcmp(value, "true") == 0 || std::strcmp(value, "on") == 0) {
        return true;
    }
    return fallback;
}

}  // namespace os
}  // namespace yx
