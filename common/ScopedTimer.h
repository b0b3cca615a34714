#pragma once

#include <chrono>

#include "platform/Log.h"

namespace yx {

// Logs "begin" when built and "end, cost time: N us" (steady clock) when
// destroyed, with the prefix of the scope that built it (use YX_SCOPED_TIMER()).
class ScopedTimer {
public:
    ScopedTimer(const char *file, int line, const char *func);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer &) = delete;
    ScopedTimer &operator=(const ScopedTimer &) = delete;

private:
    const char *m_file;
    int m_line;
    const char *m_func;
    std::chrono::steady_clock::time_point m_begin;
};

}  // namespace yx

#define YX_SCOPED_TIMER()                                                               \
    static constexpr auto ipsScopedTimerFile_ = ::platform::logfmt::FileStem(__FILE__); \
    ::yx::ScopedTimer ipsScopedTimer_(ipsScopedTimerFile_.text, __LINE__, __func__)
