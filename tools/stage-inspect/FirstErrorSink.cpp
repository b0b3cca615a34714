/*
 * An empty m_first means nothing is kept yet: Write stores an error line, prefix cut off, only
 * then, and Take re-arms it.
 */
#include "tools/stage-inspect/FirstErrorSink.h"

#include "platform/Log.h"

namespace inspect {

void FirstErrorSink::Write(const platform::LogRecord &record)
{
    if (record.level >= platform::LOG_ERROR && m_first.empty()) {
        m_first.assign(record.text + record.prefixLength, record.length - record.prefixLength);
    }
}

std::string FirstErrorSink::Take()
{
    std::string first;
    first.swap(m_first);
    return first;
}

}  // namespace inspect
