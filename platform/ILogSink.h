#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Log.h"

namespace platform {

// One formatted log line as the logging layer hands it to a sink.
struct LogRecord {
    LogLevel level;
    uint32_t type;
    uint32_t domain;
    const char *tag;
    const char *text;     // prefix and message, not terminated by a newline
    size_t length;        // bytes of text
    size_t prefixLength;  // bytes of the "file:line func() " prefix
};

// Where log lines go. Write may be called from any thread at once.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void Write(const LogRecord &record) = 0;
};

}  // namespace platform
