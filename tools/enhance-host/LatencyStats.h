#pragma once

// Latency figures of a run from the measured durations (ProcessImage to the
// final callback): nearest-rank percentiles, so that every figure is one of
// the measured values.

#include <cstddef>
#include <vector>

namespace enhancehost {

struct LatencyStats {
    size_t count = 0;
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;

    // All zero for no durations.
    static LatencyStats FromDurations(std::vector<double> durations);
    // The smallest value with at least percent of the values at or below it;
    // values must be sorted and not empty.
    static double NearestRank(const std::vector<double> &sorted, double percent);
};

}  // namespace enhancehost
