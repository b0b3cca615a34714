#pragma once

// What one run of enhance-host did, collected by the run loop and printed at
// the end as a table or, under --json, as JSON for scripts.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/enhance-host/LatencyStats.h"

namespace enhancehost {

struct RunSummary {
    std::string command;  // "demo", "process", ...
    std::string root;
    uint32_t stored = 0;     // captures stored (demo, capture) or found pending (process)
    uint32_t processed = 0;  // ProcessImage calls
    uint32_t done = 0;
    std::map<int32_t, uint32_t> failedByCode;  // client error code -> images
    uint32_t dropped = 0;                      // processed, but no final callback before the deadline
    uint32_t removed = 0;                      // RemoveImage calls
    uint32_t removalsQueued = 0;               // removed images still stored when the run ended
    bool interrupted = false;
    LatencyStats latencyMs;
    double seconds = 0;                   // from the first ProcessImage to the last final callback
    uint64_t frameBytes = 0;              // bytes of the frames of the processed images
    std::vector<uint32_t> statusChanges;  // OnStatusChanged values, in order
    std::vector<uint32_t> flashStates;    // storage states the capture side heard, in order
    uint64_t peakMemoryBytes = 0;
    uint32_t pictures = 0;  // captures with a picture; the PSNR means are over these
    double singleFrameDb = 0;
    double mergedDb = 0;
    std::string picturesIndex;  // index.html, empty without pictures
    std::string traceFile;

    uint32_t Failed() const;
    double ImagesPerSecond() const;
    double FrameMegabytesPerSecond() const;
};

}  // namespace enhancehost
