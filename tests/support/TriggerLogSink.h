#pragma once

// A log sink that runs an action once, on the logging thread, when a line
// whose message starts with the trigger is written, so that a test can act at
// an exact point of the code under test. Every line still reaches the
// capture. Installed for the life of the object.

#include <functional>
#include <string>

#include "platform/ILogSink.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace testsupport {

class TriggerLogSink : public platform::ILogSink {
public:
    TriggerLogSink(std::string trigger, std::function<void()> action);
    ~TriggerLogSink() override;
    TriggerLogSink(const TriggerLogSink &) = delete;
    TriggerLogSink &operator=(const TriggerLogSink &) = delete;

    void Write(const platform::LogRecord &record) override EXCLUDES(m_mutex);

private:
    const std::string m_trigger;
    platform::Mutex m_mutex;
    std::function<void()> m_action GUARDED_BY(m_mutex);
};

}  // namespace testsupport
