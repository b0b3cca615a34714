/*
 * Turns parameter text into typed values with a default to fall back on. GetBool and GetInt both
 * fetch the text through GetText, pass it to ParseBool or ParseInt, and return the caller's
 * default if either step fails.
 */
#include "platform/ParameterReader.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform/Parameter.h"

namespace platform {

bool ParameterReader::GetText(const char *key, std::string &out)
{
    out.clear();
    if (key == nullptr) {
        return false;
    }
    char value[VALUE_LEN] = {0};
    int len = GetParameter(key, "", value, VALUE_LEN);
    // Zero means unset or empty and a negative result means an error such as a text of 92 or more
    // characters; callers cannot tell these apart.
    if (len <= 0) {
        return false;
    }
    out.assign(value, static_cast<size_t>(len));
    return true;
}

bool ParameterReader::ParseBool(const char *text, bool &out)
{
    if (text == nullptr) {
        return false;
    }
    static const char *const TRUE_TEXTS[] = {"1", "y", "yes", "true", "on"};
    static const char *const FALSE_TEXTS[] = {"0", "n", "no", "false", "off"};
    for (const char *t : TRUE_TEXTS) {
        if (std::strcmp(text, t) == 0) {
            out = true;
            return true;
        }
    }
    for (const char *t : FALSE_TEXTS) {
        if (std::strcmp(text, t) == 0) {
            out = false;
            return true;
        }
    }
    return false;
}

bool ParameterReader::GetBool(const char *key, bool def)
{
    std::string text;
    bool value = def;
    if (!GetText(key, text) || !ParseBool(text.c_str(), value)) {
        return def;
    }
    return value;
}

bool ParameterReader::ParseInt(const char *text, int64_t min, int64_t max, int64_t &out)
{
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    char *end = nullptr;
    // strtoimax sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    // Base 0 reads "0x1F" as 31, "010" as 8 and "12ms" as 12.
    intmax_t value = std::strtoimax(text, &end, 0);
    if (end == text || errno == ERANGE || value < min || value > max) {
        return false;
    }
    out = static_cast<int64_t>(value);
    return true;
}

int64_t ParameterReader::GetInt(const char *key, int64_t def, int64_t min, int64_t max)
{
    std::string text;
    int64_t value = def;
    // The default is not checked against min and max, so it may lie outside them.
    if (!GetText(key, text) || !ParseInt(text.c_str(), min, max, value)) {
        return def;
    }
    return value;
}

}  // namespace platform
