/*
 * Puts argument checks in front of vsnprintf and vsscanf, so that null pointers and a zero-sized
 * destination are answered with -1 before the library is reached.
 */
#include "platform/SecureC.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    if (dest == nullptr || destMax == 0 || format == nullptr) {
        return -1;
    }
    // One byte is kept for the terminator: destMax 8 and count 20 give a limit of 7, and vsnprintf
    // may then write 8 bytes.
    size_t limit = count < destMax - 1 ? count : destMax - 1;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(dest, limit + 1, format, args);
    va_end(args);
    if (n < 0) {
        dest[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length the whole text needed, so a value above limit means the text
    // was cut.
    if (static_cast<size_t>(n) > limit) {
        return -1;
    }
    return n;
}

namespace {

bool StoresText(const char *format)
{
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        if (*p == '%') {
            continue;
        }
        if (*p == '*') {
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        while (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
            ++p;
        }
        if (*p == 's' || *p == 'c' || *p == '[') {
            return true;
        }
        // A lone % at the end stops here, since the loop's own ++p would step past the terminator.
        if (*p == '\0') {
            break;
        }
    }
    return false;
}

}  // namespace

int sscanf_s(const char *buffer, const char *format, ...)
{
    if (buffer == nullptr || format == nullptr || StoresText(format)) {
        return -1;
    }
    va_list args;
    va_start(args, format);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    int n = std::vsscanf(buffer, format, args);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    va_end(args);
    return n;
}
