#pragma once

// Keeps the first error line the service logs (the decoder's, when a record
// does not decode) as the reason a stage file is damaged.

#include <string>

#include "platform/ILogSink.h"

namespace inspect {

class FirstErrorSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &record) override;
    // The first error line since the last Take, and forgets it; empty when
    // there was none.
    std::string Take();

private:
    std::string m_first;
};

}  // namespace inspect
