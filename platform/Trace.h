#pragma once

#include <cstdint>
#include <string>

// The platform's trace calls. Tracing is off unless the environment variable
// IPS_TRACE_FILE names a file (or a test enables it); the sections are then
// written there as Chrome trace-event JSON, one begin and one end event per
// section with pid, tid and microsecond timestamps. The array is closed when
// tracing stops, when another file replaces it and at a normal exit.
void StartTrace(uint64_t label, const std::string &name, float limit = -1);
void FinishTrace(uint64_t label);

namespace platform {

constexpr uint64_t TRACE_TAG_CAMERA = 1ULL << 32;

class Trace {
public:
    static bool IsEnabled();
    // Closes the current trace, then writes trace events to path (truncating
    // it); false if it cannot be opened.
    static bool Enable(const std::string &path);
    static void Disable();
};

}  // namespace platform
