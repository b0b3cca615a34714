/*
 * Lets the logging macros treat a format literal in two ways. CheckFormat has ParseConversions
 * turn it into a list of Conv kinds and compares them by position with the argument types that
 * ArgTypes collected, while RewriteFormat produces the plain printf text that is really passed on.
 * Both read the "{...}" part themselves, so a change to that syntax must be made in both. ToVarArg
 * then shapes each value for the variadic call.
 */
#pragma once

// Compile-time helpers of the logging macros: the "%{public}" rewriting of
// format strings, the source-file stem of the log prefix, and the check that
// each argument fits its conversion. Nothing here runs at run time.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform {
namespace logfmt {

// A constexpr function cannot return a bare array, so the text travels inside a struct.
template <size_t N>
struct StaticText {
    char text[N];
};

// "%{public}s" -> "%s": drops every "{...}" right after a '%'. The result has
// the size of the input, so it fits in a static constexpr array.
template <size_t N>
constexpr StaticText<N> RewriteFormat(const char (&in)[N])
{
    StaticText<N> out{};
    size_t j = 0;
    size_t i = 0;
    while (i + 1 < N) {
        // An escaped "%%" is copied as a pair, so that its second '%' is not taken for the start
        // of a "%{" sequence.
        if (in[i] == '%' && i + 2 < N && in[i + 1] == '%') {
            out.text[j++] = '%';
            out.text[j++] = '%';
            i += 2;
            continue;
        }
        if (in[i] == '%' && i + 2 < N && in[i + 1] == '{') {
            size_t k = i + 2;
            while (k + 1 < N && in[k] != '}') {
                ++k;
            }
            // For "%{public}s", N is 11 and k stops at 8, the closing brace. One '%' is written
            // and i moves to 9, so the loop then copies the 's' and the result is "%s". Without a
            // closing brace the text is copied unchanged, and ParseConversions marks such a format
            // invalid.
            if (k + 1 < N) {
                out.text[j++] = '%';
                i = k + 1;
                continue;
            }
        }
        out.text[j++] = in[i++];
    }
    out.text[j] = '\0';
    return out;
}

// "/a/b/ScheduleCtrler.cpp" -> "ScheduleCtrler".
template <size_t N>
constexpr StaticText<N> FileStem(const char (&path)[N])
{
    size_t begin = 0;
    for (size_t i = 0; i + 1 < N; ++i) {
        if (path[i] == '/') {
            begin = i + 1;
        }
    }
    size_t end = N - 1;
    // The search starts after the last slash, so dots in directory names do not count, and it ends
    // at the first dot: "/a.b/x.test.cpp" gives "x". A name without a dot is kept whole.
    for (size_t i = begin; i + 1 < N; ++i) {
        if (path[i] == '.') {
            end = i;
            break;
        }
    }
    StaticText<N> out{};
    size_t j = 0;
    for (size_t i = begin; i < end; ++i) {
        out.text[j++] = path[i];
    }
    out.text[j] = '\0';
    return out;
}

// What one conversion of a printf format expects.
enum class Conv : uint8_t { INT4, INT8, CHAR, DOUBLE, CSTRING, POINTER };

constexpr size_t MAX_CONVERSIONS = 32;

// Only the first count entries of kinds carry meaning, and only while valid is true, because
// parsing stops early at most errors.
struct Conversions {
    Conv kinds[MAX_CONVERSIONS]{};
    size_t count = 0;
    bool valid = true;
};

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr Conversions ParseConversions(const char *f)
{
    Conversions out{};
    for (size_t i = 0; f[i] != '\0'; ++i) {
        if (f[i] != '%') {
            continue;
        }
        ++i;
        if (f[i] == '%') {
            continue;
        }
        if (f[i] == '{') {
            while (f[i] != '\0' && f[i] != '}') {
                ++i;
            }
            if (f[i] == '\0') {
                out.valid = false;
                return out;
            }
            ++i;
        }
        // Flags, width and precision do not change the argument's type, so they are skipped:
        // "%-08.3f" is just a DOUBLE.
        while (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0') {
            ++i;
        }
        while (IsDigit(f[i])) {
            ++i;
        }
        if (f[i] == '.') {
            ++i;
            while (IsDigit(f[i])) {
                ++i;
            }
        }
        size_t width = 4;  // bytes of the integer argument
        bool hasLength = false;
        // The width stays 4 for 'h' and 'hh', since a short or char argument is promoted to int in
        // a variadic call.
        if (f[i] == 'h') {
            hasLength = true;
            ++i;
            if (f[i] == 'h') {
                ++i;
            }
        } else if (f[i] == 'l') {
            hasLength = true;
            width = sizeof(long);
            ++i;
            if (f[i] == 'l') {
                width = sizeof(long long);
                ++i;
            }
        } else if (f[i] == 'z') {
            hasLength = true;
            width = sizeof(size_t);
            ++i;
        } else if (f[i] == 'j') {
            hasLength = true;
            width = sizeof(intmax_t);
            ++i;
        } else if (f[i] == 't') {
            hasLength = true;
            width = sizeof(ptrdiff_t);
            ++i;
        }
        if (out.count == MAX_CONVERSIONS) {
            out.valid = false;
            return out;
        }
        switch (f[i]) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                // Going by size rather than by letter lets "%ld" follow the platform: it is INT8
                // where long has 8 bytes and INT4 where it has 4.
                out.kinds[out.count++] = width == 8 ? Conv::INT8 : Conv::INT4;
                break;
            case 'c':
                out.kinds[out.count++] = Conv::CHAR;
                break;
            case 's':
                out.kinds[out.count++] = Conv::CSTRING;
                // A length modifier is refused here because "%ls" would expect a wide string.
                out.valid = out.valid && !hasLength;
                break;
            case 'p':
                out.kinds[out.count++] = Conv::POINTER;
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                out.kinds[out.count++] = Conv::DOUBLE;
                break;
            default:  // '*' widths, %n and unknown conversions are refused
                out.valid = false;
                return out;
        }
        if (f[i] == '\0') {
            break;
        }
    }
    return out;
}

template <class T>
constexpr bool IsIntegerLike()
{
    return std::is_integral_v<T> || std::is_enum_v<T>;
}

// Integers are compared by size and not by signedness, so an unsigned int passes for "%d", but an
// int is refused for "%ld" because printf would read 8 bytes. A float passes as DOUBLE since
// variadic calls promote it. A std::string matches no kind; callers have to pass c_str().
template <class T>
constexpr bool Matches(Conv conv)
{
    using D = std::remove_cv_t<T>;
    switch (conv) {
        case Conv::INT4:
        case Conv::CHAR:
            return IsIntegerLike<D>() && sizeof(D) <= 4;
        case Conv::INT8:
            return IsIntegerLike<D>() && sizeof(D) == 8;
        case Conv::DOUBLE:
            return std::is_same_v<D, double> || std::is_same_v<D, float>;
        case Conv::CSTRING:
            return std::is_same_v<D, const char *> || std::is_same_v<D, char *>;
        case Conv::POINTER:
            return std::is_pointer_v<D> || std::is_null_pointer_v<D>;
    }
    return false;
}

template <class... Args>
struct TypeList {
};

// Declared only: used in decltype to turn the macro's arguments into types.
template <class... Args>
TypeList<std::decay_t<Args>...> ArgTypes(Args &&...);

template <class... Args>
constexpr bool CheckFormat(const char *format, TypeList<Args...>)
{
    Conversions conv = ParseConversions(format);
    // The count is compared first, which also keeps the index below within kinds: a valid parse
    // holds at most MAX_CONVERSIONS entries. Too few and too many arguments are both refused.
    if (!conv.valid || conv.count != sizeof...(Args)) {
        return false;
    }
    size_t i = 0;
    bool ok = true;
    ((ok = ok && Matches<Args>(conv.kinds[i++])), ...);
    (void)i;
    return ok;
}

// Scoped enumerations are handed to printf as their underlying integer.
template <class T>
constexpr auto ToVarArg(T value)
{
    // A scoped enumeration has no implicit conversion to int. One based on uint8_t leaves here as
    // uint8_t and is promoted to int by the call, which agrees with the INT4 that Matches accepts
    // for it.
    if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(value);
    } else {
        return value;
    }
}

}  // namespace logfmt
}  // namespace platform
