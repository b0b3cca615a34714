#pragma once

// What a fuzz target made of its last input, in one line of text: the seed
// replay of the normal test run compares it with what each seed must give
// (fuzz/corpus/<corpus>.expected), so that a replay fails when the code
// under test stops doing its work on the seeds, not only when it crashes.
// Under libFuzzer nothing reads it.

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzsupport {

inline std::string &Outcome()
{
    static std::string outcome;
    return outcome;
}

// A short digest of bytes for an outcome line (32-bit FNV-1a, in hex).
inline std::string Digest(const void *data, size_t size)
{
    uint32_t hash = 2166136261u;
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", hash);
    return text;
}

// Text for an outcome line: bytes outside printable ASCII as \xNN.
inline std::string Printable(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace fuzzsupport
