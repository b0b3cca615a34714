#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/ILogSink.h"
#include "platform/Mutex.h"

namespace testsupport {

// Keeps every line in memory so that tests can assert the exact texts that
// operators and callers rely on (through LogCapture). One instance lives for the whole process
// (threads of singletons may log at any time), so tests only clear it.
class CaptureLogSink : public platform::ILogSink {
public:
    struct Line {
        platform::LogLevel level;
        uint32_t domain;
        std::string tag;
        std::string prefix;   // "file:line func() "
        std::string message;  // the text after the prefix
    };

    // Called with every line after it was kept, on the logging thread and
    // without the sink's lock, so that a test can hold a thread at a line.
    using Hook = std::function<void(const Line &)>;

    static CaptureLogSink &Instance();

    void Write(const platform::LogRecord &record) override;

    // Also copy every line to stderr (for debugging a test).
    void SetEcho(bool echo);
    // An empty hook removes it.
    void SetHook(Hook hook);
    void Clear();
    std::vector<Line> Lines() const;
    std::vector<std::string> Messages() const;
    size_t Count(const std::string &message) const;
    size_t Count(platform::LogLevel level, const std::string &message) const;
    // Waits until a line with exactly this message has been written.
    bool WaitFor(const std::string &message, std::chrono::milliseconds timeout) const;

private:
    CaptureLogSink() = default;

    mutable platform::Mutex m_mutex;
    mutable platform::CondVar m_cond;
    std::vector<Line> m_lines GUARDED_BY(m_mutex);
    bool m_echo GUARDED_BY(m_mutex) = false;
    Hook m_hook GUARDED_BY(m_mutex);
};

}  // namespace testsupport
