/*
 * Splits log records into prefix and message and keeps them in one mutex-guarded vector, which the
 * reading methods scan or copy under the same lock. Write wakes the waiters after each append,
 * then serves the echo and the hook with the lock released. Clear empties only the vector: echo
 * and hook stay set until they are changed.
 */
#include "tests/support/CaptureLogSink.h"

#include "platform/FileLogSink.h"

namespace testsupport {

using platform::FileLogSink;
using platform::LogLevel;
using platform::LogRecord;
using platform::MutexLock;

CaptureLogSink &CaptureLogSink::Instance()
{
    static CaptureLogSink *sink = new CaptureLogSink();  // never destroyed: threads may log during exit
    return *sink;
}

void CaptureLogSink::Write(const LogRecord &record)
{
    // The text holds prefix and message in one run: with prefixLength 10 and length 25, the first
    // 10 characters become the prefix and the other 15 the message. prefixLength must not exceed
    // length.
    Line line{record.level, record.domain, record.tag, std::string(record.text, record.prefixLength),
              std::string(record.text + record.prefixLength, record.length - record.prefixLength)};
    bool echo = false;
    Hook hook;
    {
        MutexLock lock(m_mutex);
        m_lines.push_back(line);
        echo = m_echo;
        // The copy lets the hook run unlocked, so it may block or call Lines() without deadlock. A
        // hook replaced meanwhile can still get this line.
        hook = m_hook;
    }
    m_cond.NotifyAll();
    if (echo) {
        FileLogSink::Stderr().Write(record);
    }
    if (hook) {
        hook(line);
    }
}

void CaptureLogSink::SetHook(Hook hook)
{
    MutexLock lock(m_mutex);
    m_hook = std::move(hook);
}

void CaptureLogSink::SetEcho(bool echo)
{
    MutexLock lock(m_mutex);
    m_echo = echo;
}

void CaptureLogSink::Clear()
{
    MutexLock lock(m_mutex);
    m_lines.clear();
}

std::vector<CaptureLogSink::Line> CaptureLogSink::Lines() const
{
    MutexLock lock(m_mutex);
    return m_lines;
}

std::vector<std::string> CaptureLogSink::Messages() const
{
    MutexLock lock(m_mutex);
    std::vector<std::string> out;
    out.reserve(m_lines.size());
    for (const auto &line : m_lines) {
        out.push_back(line.message);
    }
    return out;
}

size_t CaptureLogSink::Count(const std::string &message) const
{
    MutexLock lock(m_mutex);
    size_t n = 0;
    for (const auto &line : m_lines) {
        n += line.message == message ? 1 : 0;
    }
    return n;
}

size_t CaptureLogSink::Count(LogLevel level, const std::string &message) const
{
    MutexLock lock(m_mutex);
    size_t n = 0;
    for (const auto &line : m_lines) {
        n += (line.level == level && line.message == message) ? 1 : 0;
    }
    return n;
}

bool CaptureLogSink::WaitFor(const std::string &message, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(m_mutex);
    for (;;) {
        for (const auto &line : m_lines) {
            if (line.message == message) {
                return true;
            }
        }
        // Checked after the scan, so a zero timeout still finds a line already kept.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Releases the lock while waiting, so Write can append. Any wake-up leads to a full
        // rescan, since it may be for another message.
        m_cond.WaitUntil(lock, deadline);
    }
}

}  // namespace testsupport
