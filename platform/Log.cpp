/*
 * Builds one log line in a stack buffer and hands it to the current sink. WriteRaw appends the
 * "file:line func() " prefix piece by piece, formats the message behind it and passes the result
 * to Sink() as a LogRecord. The threshold, read from the environment at start-up, and the sink
 * pointer are atomics shared between threads, so no lock is taken here.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileLogSink.h"
#include "platform/ILogSink.h"

namespace platform {

namespace {

constexpr size_t LINE_CAPACITY = 1024;

int ThresholdFromEnvironment()
{
    const char *value = std::getenv("IPS_LOG_LEVEL");
    if (value == nullptr || value[0] == '\0') {
        return LOG_INFO;
    }
    switch (value[0]) {
        case 'd':
        case 'D':
            return LOG_DEBUG;
        case 'i':
        case 'I':
            return LOG_INFO;
        case 'w':
        case 'W':
            return LOG_WARN;
        case 'e':
        case 'E':
            return LOG_ERROR;
        case 'f':
        case 'F':
            return LOG_FATAL;
        case 'n':
        case 'N':  // "none"
            return LOG_FATAL + 1;
        default:
            break;
    }
    // A number is taken as the level itself: "5" gives LOG_WARN and "8" silences every level,
    // while "0" or "9" falls back to LOG_INFO.
    long level = std::strtol(value, nullptr, 10);
    return level >= LOG_DEBUG && level <= LOG_FATAL + 1 ? static_cast<int>(level) : LOG_INFO;
}

std::atomic<ILogSink *> g_sink{nullptr};

size_t AppendText(char *out, size_t at, const char *text)
{
    while (*text != '\0' && at < LINE_CAPACITY - 1) {
        out[at++] = *text++;
    }
    return at;
}

size_t AppendInt(char *out, size_t at, int value)
{
    char digits[12];
    size_t n = 0;
    // Negating as unsigned keeps INT_MIN defined, where -value would overflow.
    unsigned int v = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0 && at < LINE_CAPACITY - 1) {
        out[at++] = '-';
    }
    while (n > 0 && at < LINE_CAPACITY - 1) {
        out[at++] = digits[--n];
    }
    return at;
}

}  // namespace

std::atomic<int> Log::s_threshold{ThresholdFromEnvironment()};

void Log::SetSink(ILogSink *sink)
{
    g_sink.store(sink, std::memory_order_release);
}

ILogSink *Log::Sink()
{
    // The acquire load pairs with the release store in SetSink, so a thread that sees a new
    // pointer also sees the sink as it was built before the store.
    ILogSink *sink = g_sink.load(std::memory_order_acquire);
    return sink != nullptr ? sink : &FileLogSink::Stderr();
}

void Log::WriteRaw(LogLevel level, uint32_t domain, const char *tag, const char *file, int line, const char *func,
                   const char *format, ...)
{
    char text[LINE_CAPACITY];
    size_t at = AppendText(text, 0, file);
    at = AppendText(text, at, ":");
    at = AppendInt(text, at, line);
    at = AppendText(text, at, " ");
    at = AppendText(text, at, func);
    at = AppendText(text, at, "() ");
    size_t prefixLength = at;

    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text + at, LINE_CAPACITY - at, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the untruncated length, so it is capped to what was stored: with at
        // 1000 and n 100, 24 bytes remain, 23 characters are kept and at ends at 1023.
        at += static_cast<size_t>(n) < LINE_CAPACITY - at ? static_cast<size_t>(n) : LINE_CAPACITY - at - 1;
    }
    text[at] = '\0';

    LogRecord record{level, LOG_CORE, domain, tag, text, at, prefixLength};
    Sink()->Write(record);
}

}  // namespace platform
