/*
 * Brackets a scope with two log lines, keeping only pointers to the file and function texts, which
 * must outlive it.
 */
#include "common/ScopedLogger.h"

namespace yx {

ScopedLogger::ScopedLogger(const char *file, int line, const char *func) : m_file(file), m_line(line), m_func(func)
{
    IPS_LOG_AT(::platform::LOG_INFO, m_file, m_line, m_func, "enter");
}

ScopedLogger::~ScopedLogger()
{
    IPS_LOG_AT(::platform::LOG_INFO, m_file, m_line, m_func, "exit");
}

}  // namespace yx
