#pragma once

#include <cstdint>
#include <string>

#include "platform/TraceEvent.h"

// The platform's trace calls. Tracing is off unless the environment variable
// IPS_TRACE_FILE names a file (or a test enables it); events are then
// written there as Chrome trace-event JSON with pid, tid and microsecond
// timestamps, whole events in batches: when a thread ends its outermost
// section, on Flush, when tracing stops, and at the next event once the
// oldest waiting one is 100 ms old. The array is closed when tracing stops,
// when another file replaces it and at a normal exit; the file of a killed
// process lacks its last batch and the closing bracket, which trace viewers
// accept.
void StartTrace(uint64_t label, const std::string &name, float limit = -1);
void FinishTrace(uint64_t label);

namespace platform {

constexpr uint64_t TRACE_TAG_CAMERA = 1ULL << 32;

enum class TraceFlow : char { START = 's', STEP = 't', END = 'f' };

class Trace {
public:
    static bool IsEnabled();
    // Closes the current trace, then writes trace events to path (truncating
    // it); false if it cannot be opened. The names of the live named threads
    // come first.
    static bool Enable(const std::string &path);
    static void Disable();
    // Writes the events so far to the file, for a reader of the file that
    // waits for them.
    static void Flush();

    // A section of the calling thread; sections nest per thread.
    static void Begin(const char *name, TraceArgs args = {});
    static void End();
    // A slice of the track `id`: the slices of one id nest by time on one
    // track, whichever thread writes them.
    static void AsyncBegin(const char *name, uint64_t id, TraceArgs args = {});
    static void AsyncEnd(const char *name, uint64_t id, TraceArgs args = {});
    // A point of arrow `id`, bound to the calling thread's open section.
    static void Flow(TraceFlow phase, const char *name, uint64_t id, TraceArgs args = {});
    // A value of the counter track `name` from now on.
    static void Counter(const char *name, int64_t value);
    // Names the calling thread in this trace and in any started later, until
    // the thread ends.
    static void NameThread(const std::string &name);
    // The same with the name the system gave the calling thread, once per
    // thread: for threads that others start and our code runs on.
    static void NameThisThread();
};

}  // namespace platform
