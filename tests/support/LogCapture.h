#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/CaptureLogSink.h"

namespace testsupport {

// Routes every log line of the process into memory for the life of the
// object and gives the test the lines it captured.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<CaptureLogSink::Line> Lines() const;
    std::vector<std::string> Messages() const;
    // Messages of one level, in order.
    std::vector<std::string> Messages(platform::LogLevel level) const;
    size_t Count(const std::string &message) const;
    size_t Count(platform::LogLevel level, const std::string &message) const;
    bool Has(platform::LogLevel level, const std::string &message) const { return Count(level, message) > 0; }
    // True when the messages appear in this order (other lines may stand between).
    bool InOrder(const std::vector<std::string> &messages) const;
    // Fails naming the line and the time waited.
    testing::AssertionResult WaitFor(const std::string &message,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // See CaptureLogSink::Hook; removed again when the capture ends.
    void SetHook(CaptureLogSink::Hook hook);
    void Clear();

private:
    platform::LogLevel m_savedThreshold;
};

}  // namespace testsupport
