#pragma once

// Trace points of an image's life: slices of its track (keyed by request
// id, which every event carries as the argument "request"), the arrow from
// the client's call to the final callback, and counters of the service's
// state. While tracing is off each costs one flag test; a build configured
// with IPS_TRACE_POINTS=OFF compiles them out.

#include <cstdint>

#include "common/ImageTracePhases.h"
#include "platform/Trace.h"

#ifndef IPS_TRACE_POINTS
#define IPS_TRACE_POINTS 1
#endif

namespace yx {

class ImageTrace {
public:
    static bool On()
    {
#if IPS_TRACE_POINTS
        return platform::Trace::IsEnabled();
#else
        return false;
#endif
    }

    static void Begin(uint64_t requestId, const char *phase, platform::TraceArgs args = {})
    {
        if (On()) {
            Write(true, requestId, phase, args);
        }
    }
    static void End(uint64_t requestId, const char *phase, platform::TraceArgs args = {})
    {
        if (On()) {
            Write(false, requestId, phase, args);
        }
    }
    static void Flow(platform::TraceFlow point, uint64_t requestId)
    {
        if (On()) {
            platform::Trace::Flow(point, ImageTracePhases::FLOW, requestId,
                                  {{ImageTracePhases::ARG_REQUEST, static_cast<int64_t>(requestId)}});
        }
    }
    static void Counter(const char *name, int64_t value)
    {
        if (On()) {
            platform::Trace::Counter(name, value);
        }
    }
    // A counter whose value costs something to get: read only while tracing.
    template <class Read>
    static void CounterOf(const char *name, Read read)
    {
        if (On()) {
            platform::Trace::Counter(name, static_cast<int64_t>(read()));
        }
    }

    // The client asked for the image: its track and its arrow begin, inside
    // the caller's section.
    static void Called(uint64_t requestId)
    {
        if (On()) {
            Write(true, requestId, ImageTracePhases::IMAGE, {});
            Flow(platform::TraceFlow::START, requestId);
        }
    }
    // A worker took the image's command out of its queue.
    static void Taken(uint64_t requestId)
    {
        if (On()) {
            Write(false, requestId, ImageTracePhases::QUEUED, {});
            Flow(platform::TraceFlow::STEP, requestId);
        }
    }
    // The image never reached a queue (the scheduler refused its command) and
    // no final message follows: its track ends here, saying so.
    static void Refused(uint64_t requestId)
    {
        if (On()) {
            WriteRefused(requestId);
        }
    }
    // The final message reaches the client: marked with its name and error
    // code, the arrow ends in the caller's section and the track ends.
    static void Final(uint64_t requestId, const char *message, int64_t error)
    {
        if (On()) {
            WriteFinal(requestId, message, error);
        }
    }

    // A slice of the image's track for the scope's length; the arguments go
    // on its begin.
    class Slice {
    public:
        Slice(uint64_t requestId, const char *phase, platform::TraceArgs args = {})
            : m_requestId(requestId), m_phase(phase), m_started(On())
        {
            if (m_started) {
                Write(true, requestId, phase, args);
            }
        }
        ~Slice()
        {
            if (m_started) {
                const platform::TraceArg end[] = {{m_endKey, m_endValue}};
                Write(false, m_requestId, m_phase, platform::TraceArgs(end, m_endKey != nullptr ? 1 : 0));
            }
        }
        Slice(const Slice &) = delete;
        Slice &operator=(const Slice &) = delete;

        // An argument known only at the end, written on the slice's end.
        void EndArg(const char *key, int64_t value)
        {
            m_endKey = key;
            m_endValue = value;
        }

    private:
        uint64_t m_requestId;
        const char *m_phase;
        bool m_started;
        const char *m_endKey = nullptr;
        int64_t m_endValue = 0;
    };

    // Consecutive phases of one image: each Next ends the phase before, and
    // the last one ends with the scope.
    class Sequence {
    public:
        explicit Sequence(uint64_t requestId) : m_requestId(requestId) {}
        ~Sequence() { Next(nullptr); }
        Sequence(const Sequence &) = delete;
        Sequence &operator=(const Sequence &) = delete;

        void Next(const char *phase)
        {
            if (m_phase != nullptr) {
                End(m_requestId, m_phase);
            }
            m_phase = phase;
            if (m_phase != nullptr) {
                Begin(m_requestId, m_phase);
            }
        }

        // Ends the phase before and begins `phase`, whose end someone else
        // writes: for a phase that ends on another thread.
        void HandOver(const char *phase)
        {
            Next(nullptr);
            Begin(m_requestId, phase);
        }

    private:
        uint64_t m_requestId;
        const char *m_phase = nullptr;
    };

private:
    static void Write(bool begin, uint64_t requestId, const char *phase, platform::TraceArgs args);
    static void WriteFinal(uint64_t requestId, const char *message, int64_t error);
    static void WriteRefused(uint64_t requestId);
};

}  // namespace yx

#define IPS_IMAGE_TRACE_CONCAT_(a, b) a##b
#define IPS_IMAGE_TRACE_NAME_(line) IPS_IMAGE_TRACE_CONCAT_(ipsImageTraceSlice_, line)
// A slice of the image's track for the rest of the scope.
#define IPS_IMAGE_TRACE_SLICE(requestId, ...) \
    ::yx::ImageTrace::Slice IPS_IMAGE_TRACE_NAME_(__LINE__)(requestId, __VA_ARGS__)
