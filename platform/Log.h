#pragma once

// HiLog-shaped logging. Every line carries the prefix
// "%{public}s:%{public}d %{public}s() " (file stem, line, function) before
// the message. Formats are written as the system's log texts are quoted
// ("%{public}s", "%{public}lu", ...); the macros rewrite them into printf
// formats at compile time and reject arguments that do not fit their
// conversion at build time. A call below the threshold costs one relaxed
// atomic load.

#include <atomic>
#include <cstdint>

#include "platform/LogFormat.h"

namespace platform {

enum LogLevel : int {
    LOG_DEBUG = 3,
    LOG_INFO = 4,
    LOG_WARN = 5,
    LOG_ERROR = 6,
    LOG_FATAL = 7,
};

constexpr uint32_t LOG_CORE = 3;
constexpr uint32_t IPS_LOG_DOMAIN = 0xD002BA6;
constexpr const char *IPS_LOG_TAG = "IPS_PLATFORM";

class ILogSink;

class Log {
public:
    static bool IsLoggable(LogLevel level) { return level >= s_threshold.load(std::memory_order_relaxed); }
    static LogLevel Threshold() { return static_cast<LogLevel>(s_threshold.load(std::memory_order_relaxed)); }
    static void SetThreshold(LogLevel level) { s_threshold.store(level, std::memory_order_relaxed); }

    // nullptr restores the default sink (stderr). The sink must outlive every
    // thread that may still log.
    static void SetSink(ILogSink *sink);
    static ILogSink *Sink();

    template <class... Args>
    static void Write(LogLevel level, uint32_t domain, const char *tag, const char *format, const char *file, int line,
                      const char *func, Args... args)
    {
        WriteRaw(level, domain, tag, file, line, func, format, logfmt::ToVarArg(args)...);
    }

private:
    static void WriteRaw(LogLevel level, uint32_t domain, const char *tag, const char *file, int line, const char *func,
                         const char *format, ...);

    static std::atomic<int> s_threshold;
};

// Low 24 bits of an address, the form in which log lines print objects.
inline unsigned long LogAddr(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFu);
}

}  // namespace platform

#define IPS_LOG_CHECKED_(level, domain, tag, file, line, func, fmt, ...)                                               \
    do {                                                                                                               \
        if (::platform::Log::IsLoggable(level)) {                                                                      \
            static_assert(::platform::logfmt::CheckFormat(fmt, decltype(::platform::logfmt::ArgTypes(__VA_ARGS__)){}), \
                          "log arguments do not match the format: " fmt);                                              \
            static constexpr auto ipsLogFormat_ = ::platform::logfmt::RewriteFormat(fmt);                              \
            ::platform::Log::Write(level, domain, tag, ipsLogFormat_.text, file, line, func, ##__VA_ARGS__);           \
        }                                                                                                              \
    } while (0)

#define IPS_LOG_SITE_(level, domain, tag, fmt, ...)                                                     \
    do {                                                                                                \
        static constexpr auto ipsLogFile_ = ::platform::logfmt::FileStem(__FILE__);                     \
        IPS_LOG_CHECKED_(level, domain, tag, ipsLogFile_.text, __LINE__, __func__, fmt, ##__VA_ARGS__); \
    } while (0)

// Log under another domain and tag than the system's own.
#define IPS_LOG_DOMAIN_TAG(level, domain, tag, fmt, ...) IPS_LOG_SITE_(level, domain, tag, fmt, ##__VA_ARGS__)

#define IPS_LOG(level, fmt, ...) \
    IPS_LOG_SITE_(level, ::platform::IPS_LOG_DOMAIN, ::platform::IPS_LOG_TAG, fmt, ##__VA_ARGS__)
#define IPS_LOGD(fmt, ...) IPS_LOG(::platform::LOG_DEBUG, fmt, ##__VA_ARGS__)
#define IPS_LOGI(fmt, ...) IPS_LOG(::platform::LOG_INFO, fmt, ##__VA_ARGS__)
#define IPS_LOGW(fmt, ...) IPS_LOG(::platform::LOG_WARN, fmt, ##__VA_ARGS__)
#define IPS_LOGE(fmt, ...) IPS_LOG(::platform::LOG_ERROR, fmt, ##__VA_ARGS__)
#define IPS_LOGF(fmt, ...) IPS_LOG(::platform::LOG_FATAL, fmt, ##__VA_ARGS__)

// Log with the prefix of another place (file stem, line, function), for
// helpers such as the scoped logger that speak for the scope that built them.
#define IPS_LOG_AT(level, file, line, func, fmt, ...) \
    IPS_LOG_CHECKED_(level, ::platform::IPS_LOG_DOMAIN, ::platform::IPS_LOG_TAG, file, line, func, fmt, ##__VA_ARGS__)

// Guard forms for failed preconditions; they log the condition's source text.
#define IPS_CHECK_LOG(cond)                         \
    do {                                            \
        if (cond) {                                 \
            IPS_LOGE("%{public}s is true!", #cond); \
        }                                           \
    } while (0)

#define IPS_CHECK_RETURN(cond)                      \
    do {                                            \
        if (cond) {                                 \
            IPS_LOGE("%{public}s is true!", #cond); \
            return;                                 \
        }                                           \
    } while (0)

#define IPS_CHECK_RETURN_RET(cond, ret)                                      \
    do {                                                                     \
        if (cond) {                                                          \
            IPS_LOGE("%{public}s is true, return %{public}s!", #cond, #ret); \
            return ret;                                                      \
        }                                                                    \
    } while (0)

// The guard line for a condition that was tested elsewhere.
#define IPS_GUARD_LOG(condText) IPS_LOGE("%{public}s is true!", condText)
#define IPS_GUARD_LOG_RET(condText, retText) IPS_LOGE("%{public}s is true, return %{public}s!", condText, retText)
