/*
 * Builds the number digit by digit and writes `value` only on success.
 */
#include "common/DecimalNumber.h"

namespace yx {

bool DecimalNumber::Parse(std::string_view text, uint64_t &value)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    uint64_t parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow wraps silently: after
        // 1844674407370955161, digit 5 passes, 6 fails.
        if (parsed > (UINT64_MAX - digit) / 10) {
            return false;
        }
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

}  // namespace yx
