#include "common/TraceScope.h"

#include "platform/Log.h"
#include "platform/SecureC.h"
#include "platform/Trace.h"

namespace yx {

namespace {
constexpr size_t TRACE_NAME_LEN = 128;
}

TraceScope::TraceScope(const char *className, const char *operation)
{
    if (!platform::Trace::IsEnabled()) {
        return;
    }
    char traceName[TRACE_NAME_LEN] = {0};
    if (snprintf_s(traceName, TRACE_NAME_LEN, TRACE_NAME_LEN - 1, "%s::%s", className, operation) < 0) {
        IPS_LOGE("%{public}s %{public}s snprintf_s failed", operation,
                 "snprintf_s(traceName, TRACE_NAME_LEN, TRACE_NAME_LEN - 1, \"%s::%s\", className, operation) < 0");
        return;
    }
    StartTrace(platform::TRACE_TAG_CAMERA, traceName, -1);
    m_started = true;
}

TraceScope::TraceScope(const std::string &name)
{
    if (!platform::Trace::IsEnabled()) {
        return;
    }
    StartTrace(platform::TRACE_TAG_CAMERA, name, -1);
    m_started = true;
}

TraceScope::~TraceScope()
{
    if (m_started) {
        FinishTrace(platform::TRACE_TAG_CAMERA);
    }
}

}  // namespace yx
