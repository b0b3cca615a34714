#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Reads one system parameter through GetParameter into a bounded buffer and
// interprets it. Every parameter of the system is read through here, so the
// buffer size, the parsing and the fall-backs are the same everywhere.
class ParameterReader {
public:
    // The buffer the platform's parameter values must fit into.
    static constexpr uint32_t VALUE_LEN = 92;

    // The value's text; false (and `out` empty) when the key is unset, empty
    // or does not fit the buffer.
    static bool GetText(const char *key, std::string &out);

    // "1", "y", "yes", "true", "on" are true, "0", "n", "no", "false", "off"
    // false (case-sensitive); anything else, or nothing, gives `def`.
    static bool GetBool(const char *key, bool def);

    // An integer whose base comes from its prefix ("0x" hex, "0" octal,
    // otherwise decimal), leading white space and trailing characters
    // ignored. No digits, an overflow or a value outside [min, max] gives
    // `def`.
    static int64_t GetInt(const char *key, int64_t def, int64_t min, int64_t max);

    // The same rules for a text already at hand; false leaves `out` alone.
    static bool ParseInt(const char *text, int64_t min, int64_t max, int64_t &out);
    static bool ParseBool(const char *text, bool &out);
};

}  // namespace platform
