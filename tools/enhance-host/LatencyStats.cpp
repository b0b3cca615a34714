/*
 * Sorts the durations once and reads every percentile from that one sorted vector by rank, without
 * interpolating.
 */
#include "tools/enhance-host/LatencyStats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace enhancehost {

double LatencyStats::NearestRank(const std::vector<double> &sorted, double percent)
{
    // With 4 values, 50 percent gives rank 2 and so index 1; 99 percent gives 3.96, rounded up to
    // rank 4 and index 3.
    double rank = std::ceil(percent / 100.0 * static_cast<double>(sorted.size()));
    size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    // The upper clamp covers a percent above 100.
    return sorted[std::min(index, sorted.size() - 1)];
}

LatencyStats LatencyStats::FromDurations(std::vector<double> durations)
{
    LatencyStats stats;
    if (durations.empty()) {
        return stats;
    }
    // The vector was passed by value, so the caller's order stays as it was.
    std::sort(durations.begin(), durations.end());
    stats.count = durations.size();
    stats.p50 = NearestRank(durations, 50);
    stats.p90 = NearestRank(durations, 90);
    stats.p99 = NearestRank(durations, 99);
    stats.max = durations.back();
    stats.mean = std::accumulate(durations.begin(), durations.end(), 0.0) / static_cast<double>(durations.size());
    return stats;
}

}  // namespace enhancehost
