/*
 * Opens a named trace section on construction and closes it on destruction. The public
 * class-and-operation constructors delegate to the private one, the string constructor starts its
 * section directly, and m_started tells the destructor whether there is a section to finish.
 */
#include "common/TraceScope.h"

#include "common/ImageTracePhases.h"
#include "platform/Log.h"
#include "platform/SecureC.h"
#include "platform/Trace.h"

namespace yx {

namespace {
constexpr size_t TRACE_NAME_LEN = 128;
}

TraceScope::TraceScope(const char *className, const char *operation) : TraceScope(className, operation, nullptr) {}

TraceScope::TraceScope(const char *className, const char *operation, uint64_t requestId)
    : TraceScope(className, operation, &requestId)
{
}

TraceScope::TraceScope(const char *className, const char *operation, const uint64_t *requestId)
{
    if (!platform::Trace::IsEnabled()) {
        return;
    }
    char traceName[TRACE_NAME_LEN] = {0};
    // The count of 127 leaves room for the terminator; a negative result, as for a name that is
    // too long, opens no section.
    if (snprintf_s(traceName, TRACE_NAME_LEN, TRACE_NAME_LEN - 1, "%s::%s", className, operation) < 0) {
        IPS_LOGE("%{public}s %{public}s snprintf_s failed", operation,
                 "snprintf_s(traceName, TRACE_NAME_LEN, TRACE_NAME_LEN - 1, \"%s::%s\", className, operation) < 0");
        return;
    }
    if (requestId != nullptr) {
        platform::Trace::Begin(traceName, {{yx::ImageTracePhases::ARG_REQUEST, static_cast<int64_t>(*requestId)}});
    } else {
        platform::Trace::Begin(traceName);
    }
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
    // Tracing may have been switched since construction, so the flag decides here, not
    // IsEnabled(), which keeps begin and end paired.
    if (m_started) {
        FinishTrace(platform::TRACE_TAG_CAMERA);
    }
}

}  // namespace yx
