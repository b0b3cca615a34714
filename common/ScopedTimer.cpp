/*
 * Measures a scope with a clock that never steps back; the start is taken before the begin line,
 * so logging that line counts in the reported time.
 */
#include "common/ScopedTimer.h"

namespace yx {

ScopedTimer::ScopedTimer(const char *file, int line, const char *func)
    : m_file(file), m_line(line), m_func(func), m_begin(std::chrono::steady_clock::now())
{
    IPS_LOG_AT(::platform::LOG_INFO, m_file, m_line, m_func, "begin");
}

ScopedTimer::~ScopedTimer()
{
    long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_begin).count();
    IPS_LOG_AT(::platform::LOG_INFO, m_file, m_line, m_func, "end, cost time: %{public}lld us", us);
}

}  // namespace yx
