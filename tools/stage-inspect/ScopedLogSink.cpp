/*
 * Only the threshold is saved, not the previous sink, so scopes must not nest: an inner one's end
 * detaches the outer sink.
 */
#include "tools/stage-inspect/ScopedLogSink.h"

namespace inspect {

ScopedLogSink::ScopedLogSink(platform::ILogSink *sink, platform::LogLevel threshold)
    : m_threshold(platform::Log::Threshold())
{
    platform::Log::SetSink(sink);
    platform::Log::SetThreshold(threshold);
}

ScopedLogSink::~ScopedLogSink()
{
    platform::Log::SetSink(nullptr);
    platform::Log::SetThreshold(m_threshold);
}

}  // namespace inspect
