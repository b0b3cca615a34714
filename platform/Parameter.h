#pragma once

#include <cstdint>
#include <string>

// The platform's system-parameter call: copies the value of `key` (or `def`
// when the key is not set) into `value` and returns the number of characters
// written, or a negative error when the arguments are invalid or the text
// does not fit into `len` bytes with its terminator.
int GetParameter(const char *key, const char *def, char *value, uint32_t len);

namespace platform {

// The in-process parameter table behind GetParameter. It is seeded once, on
// first use, from the parameter file under the device root (one key=value
// per line, '#' starts a comment); tests and the host program set and clear
// entries directly.
class Parameters {
public:
    static constexpr const char *FILE_PATH = "/vendor/etc/param/image_enhance.para";

    static void Set(const std::string &key, const std::string &value);
    static void Erase(const std::string &key);
    // Empties the table and stops the file from being read later.
    static void Clear();
    // Empties the table and reads the parameter file again.
    static void Reload();
};

}  // namespace platform
