#pragma once

// The timeline section of the pictures page, drawn as inline SVG: one row
// per image with its queued, waiting and processing spans and its frames,
// the final message marked green when done and red otherwise, then a
// histogram of the images' latencies. Plain markup, no script.

#include <string>

#include "tools/enhance-host/TraceTimeline.h"

namespace enhancehost {

class TimelineSvg {
public:
    static constexpr const char *QUEUED_COLOUR = "#9e9e9e";
    static constexpr const char *WAITING_COLOUR = "#f28e2b";
    static constexpr const char *PROCESSING_COLOUR = "#4e79a7";
    static constexpr const char *FRAME_COLOUR = "#76b7b2";
    static constexpr const char *DONE_COLOUR = "#2ca02c";
    static constexpr const char *FAILED_COLOUR = "#d62728";
    static constexpr const char *HISTOGRAM_COLOUR = "#59a14f";

    // The section for a run's timeline; a note instead when it has no image.
    static std::string Render(const Timeline &timeline);
};

}  // namespace enhancehost
