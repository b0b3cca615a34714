/*
 * Makes the CaptureLogSink instance the log sink of the process while a LogCapture lives, and
 * answers the test's questions from it. The object itself keeps just the threshold to restore;
 * lines, echo and hook belong to that shared sink. Captures must therefore not overlap: a second
 * one empties the lines of the first, and whichever ends first uninstalls the sink for both.
 */
#include "tests/support/LogCapture.h"

#include <cstdlib>
#include <utility>

namespace testsupport {

LogCapture::LogCapture() : m_savedThreshold(platform::Log::Threshold())
{
    auto &sink = CaptureLogSink::Instance();
    // Emptied before it is installed, so lines of an earlier capture don't count in this one.
    sink.Clear();
    const char *echo = std::getenv("IPS_TEST_LOG_ECHO");
    sink.SetEcho(echo != nullptr && echo[0] == '1');
    platform::Log::SetSink(&sink);
    platform::Log::SetThreshold(platform::LOG_DEBUG);
}

LogCapture::~LogCapture()
{
    // The hook may refer to locals of the test, and the sink outlives this object.
    CaptureLogSink::Instance().SetHook(nullptr);
    platform::Log::SetThreshold(m_savedThreshold);
    platform::Log::SetSink(nullptr);
}

void LogCapture::SetHook(CaptureLogSink::Hook hook)
{
    CaptureLogSink::Instance().SetHook(std::move(hook));
}

std::vector<CaptureLogSink::Line> LogCapture::Lines() const
{
    return CaptureLogSink::Instance().Lines();
}

std::vector<std::string> LogCapture::Messages() const
{
    return CaptureLogSink::Instance().Messages();
}

std::vector<std::string> LogCapture::Messages(platform::LogLevel level) const
{
    std::vector<std::string> out;
    for (const auto &line : Lines()) {
        if (line.level == level) {
            out.push_back(line.message);
        }
    }
    return out;
}

size_t LogCapture::Count(const std::string &message) const
{
    return CaptureLogSink::Instance().Count(message);
}

size_t LogCapture::Count(platform::LogLevel level, const std::string &message) const
{
    return CaptureLogSink::Instance().Count(level, message);
}

bool LogCapture::InOrder(const std::vector<std::string> &messages) const
{
    // Index of the message looked for next. For {a, b}, the lines a, x, b bring it to 2, a match;
    // b, a stop at 1. An empty list matches at once.
    size_t next = 0;
    for (const auto &message : Messages()) {
        if (next < messages.size() && message == messages[next]) {
            ++next;
        }
    }
    return next == messages.size();
}

testing::AssertionResult LogCapture::WaitFor(const std::string &message, std::chrono::milliseconds timeout) const
{
    if (CaptureLogSink::Instance().WaitFor(message, timeout)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "waited " << timeout.count() << " ms for the log line \"" << message << "\"";
}

void LogCapture::Clear()
{
    CaptureLogSink::Instance().Clear();
}

}  // namespace testsupport
