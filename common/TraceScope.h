#pragma once

#include <string>

namespace yx {

// A trace section around a scope, named "<class>::<operation>" (or a name of
// its own), under the camera trace label. Costs one flag test while tracing
// is off.
class TraceScope {
public:
    TraceScope(const char *className, const char *operation);
    explicit TraceScope(const std::string &name);
    ~TraceScope();
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    bool m_started = false;
};

}  // namespace yx

#define YX_TRACE_SCOPE(className, operation) ::yx::TraceScope ipsTraceScope_(className, operation)
