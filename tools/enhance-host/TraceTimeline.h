#pragma once

// The life of each image of a run as its trace shows it: the slices of the
// image's track (keyed by request id) in milliseconds from the trace's first
// image event, for the timeline of the pictures page.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace enhancehost {

struct TimelineSpan {
    double startMs = 0;
    double endMs = 0;
};

struct TimelineImage {
    uint64_t requestId = 0;
    TimelineSpan life;  // ProcessImage to the final callback
    bool ended = false;
    std::vector<TimelineSpan> queued;
    std::vector<TimelineSpan> waiting;     // condition checks
    std::vector<TimelineSpan> processing;  // generation, frames at the server, result
    std::vector<TimelineSpan> frames;      // frame reads and transforms
    bool hasFinal = false;
    double finalMs = 0;
    std::string finalMessage;
    int64_t error = 0;
};

struct Timeline {
    std::vector<TimelineImage> images;  // in the order of their first event
    double endMs = 0;                   // the last event of an image
};

class TraceTimeline {
public:
    // From the events of a trace (an array); images without an "image"
    // begin are left out.
    static Timeline FromEvents(const nlohmann::json &events);
    // From a trace file, closed or still being written; empty when it
    // cannot be read.
    static Timeline FromFile(const std::string &path);
};

}  // namespace enhancehost
