#include "platform/ErrorText.h"

#include <cstring>

namespace platform {

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer, returns 0); both end here.
[[maybe_unused]] std::string Text(int result, const char *buffer, int err)
{
    return result == 0 ? std::string(buffer) : "error " + std::to_string(err);
}
[[maybe_unused]] std::string Text(const char *result, const char *, int)
{
    return result;
}

}  // namespace

std::string ErrorText(int err)
{
    char buffer[128] = {};
    return Text(strerror_r(err, buffer, sizeof(buffer)), buffer, err);
}

}  // namespace platform
