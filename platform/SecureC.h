#pragma once

// Bounds-checked memory and string functions in the style of C11 Annex K.
// Each reports failure with a nonzero code (or -1) and never writes past the
// destination it was given.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int EOK = 0;
constexpr int EOVERLAP = 54;

// Copies count bytes into dest, which holds destMax bytes. Fails (EINVAL for
// null pointers, ERANGE when count > destMax, EOVERLAP when the ranges
// overlap) without writing anything.
// Inline: decoders copy many small fixed-width values, whose constant size
// then becomes a plain load and store.
inline int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (dest == nullptr || src == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    if (count == 0) {
        return EOK;
    }
    auto d = reinterpret_cast<uintptr_t>(dest);
    auto s = reinterpret_cast<uintptr_t>(src);
    if ((d < s && d + count > s) || (s < d && s + count > d) || d == s) {
        return EOVERLAP;
    }
    // memmove, though the ranges are known apart: inlined at a call with
    // overlapping constants, memcpy draws a restrict warning for the branch
    // that never runs. Small constant sizes still become a load and store.
    std::memmove(dest, src, count);
    return EOK;
}

// Formats at most min(count, destMax - 1) characters and a terminator into
// dest. Returns the number of characters written, or -1 on invalid arguments
// or when the text had to be cut (dest then holds the cut, terminated text).
int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...) __attribute__((format(printf, 4, 5)));

// sscanf for numeric conversions. Conversions that store text (%s, %c, %[)
// would need buffer sizes and are refused with -1.
int sscanf_s(const char *buffer, const char *format, ...) __attribute__((format(scanf, 2, 3)));
