#pragma once

#include "platform/Log.h"

namespace yx {

// Logs "enter" when built and "exit" when destroyed, with the prefix of the
// scope that built it (use YX_SCOPED_LOGGER()).
class ScopedLogger {
public:
    ScopedLogger(const char *file, int line, const char *func);
    ~ScopedLogger();
    ScopedLogger(const ScopedLogger &) = delete;
    ScopedLogger &operator=(const ScopedLogger &) = delete;

private:
    const char *m_file;
    int m_line;
    const char *m_func;
};

}  // namespace yx

#define YX_SCOPED_LOGGER()                                                               \
    static constexpr auto ipsScopedLoggerFile_ = ::platform::logfmt::FileStem(__FILE__); \
    ::yx::ScopedLogger ipsScopedLogger_(ipsScopedLoggerFile_.text, __LINE__, __func__)
