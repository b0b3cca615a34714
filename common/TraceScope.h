#pragma once

#include <cstdint>
#include <string>

namespace yx {

// A trace section around a scope, named "<class>::<operation>" (or a name of
// its own), under the camera trace label. Costs one flag test while tracing
// is off.
class TraceScope {
public:
    TraceScope(const char *className, const char *operation);
    // A section of work on one image: the request id goes with it.
    TraceScope(const char *className, const char *operation, uint64_t requestId);
    explicit TraceScope(const std::string &name);
    ~TraceScope();
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    TraceScope(const char *className, const char *operation, const uint64_t *requestId);

    bool m_started = false;
};

}  // namespace yx

#ifndef IPS_TRACE_POINTS
#define IPS_TRACE_POINTS 1
#endif
#if IPS_TRACE_POINTS
#define YX_TRACE_SCOPE(className, operation) ::yx::TraceScope ipsTraceScope_(className, operation)
#define YX_TRACE_IMAGE_SCOPE(className, operation, requestId) \
    ::yx::TraceScope ipsTraceImageScope_(className, operation, requestId)
#else
#define YX_TRACE_SCOPE(className, operation) static_cast<void>(0)
#define YX_TRACE_IMAGE_SCOPE(className, operation, requestId) static_cast<void>(0)
#endif
