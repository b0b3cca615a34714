/*
 * Derives totals and rates from the collected counts.
 */
#include "tools/enhance-host/RunSummary.h"

namespace enhancehost {

uint32_t RunSummary::Failed() const
{
    uint32_t failed = 0;
    for (const auto &entry : failedByCode) {
        failed += entry.second;
    }
    return failed;
}

double RunSummary::ImagesPerSecond() const
{
    // Failed images count as finished work, dropped ones do not; a run without a measured time
    // gives 0 instead of dividing by zero.
    return seconds > 0 ? (done + Failed()) / seconds : 0;
}

double RunSummary::FrameMegabytesPerSecond() const
{
    return seconds > 0 ? static_cast<double>(frameBytes) / 1e6 / seconds : 0;
}

}  // namespace enhancehost
