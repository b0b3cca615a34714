/*
 * Installs itself as the log sink on construction, hands each record on to the capture sink, and
 * puts that sink back on destruction.
 */
#include "tests/support/TriggerLogSink.h"

#include <utility>

#include "platform/Log.h"
#include "tests/support/CaptureLogSink.h"

namespace testsupport {

TriggerLogSink::TriggerLogSink(std::string trigger, std::function<void()> action)
    : m_trigger(std::move(trigger)), m_action(std::move(action))
{
    platform::Log::SetSink(this);
}

TriggerLogSink::~TriggerLogSink()
{
    platform::Log::SetSink(&CaptureLogSink::Instance());
}

void TriggerLogSink::Write(const platform::LogRecord &record)
{
    const std::string message(record.text + record.prefixLength, record.length - record.prefixLength);
    std::function<void()> action;
    if (message.rfind(m_trigger, 0) == 0) {
        // Taking the action out under the lock lets just one of several matching threads run it.
        // It runs after the unlock, so it may log the trigger itself without deadlock.
        platform::MutexLock lock(m_mutex);
        action = std::move(m_action);
        // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
        m_action = nullptr;
    }
    CaptureLogSink::Instance().Write(record);
    if (action) {
        action();
    }
}

}  // namespace testsupport
