#pragma once

// Sends the service's log lines to a sink of a command for as long as the
// scope lives, at the command's threshold, so that they never mix with the
// tool's own output; the threshold and the default sink come back after.

#include "platform/ILogSink.h"
#include "platform/Log.h"

namespace inspect {

class ScopedLogSink {
public:
    ScopedLogSink(platform::ILogSink *sink, platform::LogLevel threshold);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink &) = delete;
    ScopedLogSink &operator=(const ScopedLogSink &) = delete;

private:
    platform::LogLevel m_threshold;
};

}  // namespace inspect
