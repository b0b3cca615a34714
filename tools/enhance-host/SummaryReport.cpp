/*
 * Renders a finished run summary either as an aligned table for people or as JSON for scripts.
 * Both take the derived figures from the summary's own methods, so they agree on failures and
 * rates. The table rounds its values and leaves out some figures, such as the mean latency and the
 * flash states, which the JSON carries unrounded. Neither changes the summary.
 */
#include "tools/enhance-host/SummaryReport.h"

#include <algorithm>
#include <cstdio>

#include "tools/enhance-host/ClientError.h"

namespace enhancehost {

namespace {

std::string Format(const char *format, double value)
{
    char text[64];
    // The format must take exactly one double, as the argument's type is fixed; the text is cut at
    // 63 characters.
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string Row(const std::string &name, const std::string &value)
{
    constexpr size_t NAME_WIDTH = 34;
    std::string row = "  " + name;
    // Pads to 34 characters so the values line up. A longer name still gets one space: a
    // 40-character name makes 42 with the indent and is padded to 43.
    row.resize(std::max(NAME_WIDTH, row.size() + 1), ' ');
    return row + value + "\n";
}

std::string Bytes(uint64_t bytes)
{
    // Binary units, so 1572864 bytes shows as 1.5 MiB, unlike the frame throughput, which counts
    // in millions of bytes.
    return Format("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string StatusList(const std::vector<uint32_t> &statuses)
{
    if (statuses.empty()) {
        return "none";
    }
    std::string text;
    for (uint32_t status : statuses) {
        // Statuses 1 then 0 read "1 (storage full) -> 0 (normal)". The number is kept because
        // several values share the name "unknown".
        text += (text.empty() ? "" : " -> ") + std::to_string(status) + " (" + SummaryReport::StatusName(status) + ")";
    }
    return text;
}

}  // namespace

std::string SummaryReport::StatusName(uint32_t status)
{
    switch (status) {
        case 0:
            return "normal";
        case 1:
            return "storage full";
        case 3:
            return "hot";
        // Value 2 has no name here and lands in this branch too.
        default:
            return "unknown";
    }
}

std::string SummaryReport::Table(const RunSummary &s)
{
    std::string table = "enhance-host " + s.command + " summary\n";
    table += Row("device root", s.root);
    table += Row("images stored", std::to_string(s.stored));
    table += Row("images processed", std::to_string(s.processed));
    table += Row("done", std::to_string(s.done));
    table += Row("failed", std::to_string(s.Failed()));
    // The map iterates in ascending code order, so the rows come out the same way each run. The
    // spaces in the name indent them under the failed total.
    for (const auto &entry : s.failedByCode) {
        table += Row("  code " + std::to_string(entry.first) + " " + ClientError::Name(entry.first),
                     std::to_string(entry.second));
    }
    table += Row("dropped (no final callback)", std::to_string(s.dropped));
    table += Row("removed", std::to_string(s.removed));
    // Shown only when there is something to tell, as are the rows below that stand under a
    // condition.
    if (s.removalsQueued != 0) {
        table += Row("removals not yet run", std::to_string(s.removalsQueued));
    }
    if (s.interrupted) {
        table += Row("interrupted", "yes");
    }
    // All four figures are in milliseconds; only the last carries the unit.
    table += Row("latency p50 / p90 / p99 / max",
                 Format("%.1f", s.latencyMs.p50) + " / " + Format("%.1f", s.latencyMs.p90) + " / " +
                     Format("%.1f", s.latencyMs.p99) + " / " + Format("%.1f ms", s.latencyMs.max));
    table += Row("throughput", Format("%.2f images/s", s.ImagesPerSecond()) + ", " +
                                   Format("%.1f frame MB/s", s.FrameMegabytesPerSecond()));
    table += Row("service status changes", StatusList(s.statusChanges));
    table += Row("peak memory", Bytes(s.peakMemoryBytes));
    // Without pictures the means are still at their initial zero and would read as measured
    // scores.
    if (s.pictures > 0) {
        table += Row("mean PSNR single frame", Format("%.2f dB", s.singleFrameDb));
        table += Row("mean PSNR merged",
                     Format("%.2f dB", s.mergedDb) + Format(" (gain %.2f dB)", s.mergedDb - s.singleFrameDb));
    }
    if (!s.picturesIndex.empty()) {
        table += Row("pictures", s.picturesIndex);
    }
    if (!s.traceFile.empty()) {
        table += Row("trace", s.traceFile + " (open in chrome://tracing or ui.perfetto.dev)");
    }
    return table;
}

nlohmann::json SummaryReport::Json(const RunSummary &s)
{
    // A list of objects keeps each code a number, where a JSON object would need it as a text key.
    // It is empty when nothing failed.
    nlohmann::json failed = nlohmann::json::array();
    for (const auto &entry : s.failedByCode) {
        failed.push_back({{"code", entry.first}, {"name", ClientError::Name(entry.first)}, {"count", entry.second}});
    }
    // These keys are present in every run, even at zero, so a script can read them without testing
    // first.
    nlohmann::json json = {
        {"command", s.command},
        {"root", s.root},
        {"images",
         {{"stored", s.stored},
          {"processed", s.processed},
          {"done", s.done},
          {"failed", s.Failed()},
          {"failedByCode", failed},
          {"dropped", s.dropped},
          {"removed", s.removed},
          {"removalsQueued", s.removalsQueued},
          {"interrupted", s.interrupted}}},
        {"latencyMs",
         {{"count", s.latencyMs.count},
          {"p50", s.latencyMs.p50},
          {"p90", s.latencyMs.p90},
          {"p99", s.latencyMs.p99},
          {"max", s.latencyMs.max},
          {"mean", s.latencyMs.mean}}},
        {"throughput",
         {{"seconds", s.seconds},
          {"imagesPerSecond", s.ImagesPerSecond()},
          {"frameBytes", s.frameBytes},
          {"frameMegabytesPerSecond", s.FrameMegabytesPerSecond()}}},
        {"statusChanges", s.statusChanges},
        {"flashStates", s.flashStates},
        {"peakMemoryBytes", s.peakMemoryBytes},
    };
    // From here on keys appear only when they apply, so a reader must test for them. The gain is
    // the difference of the two means.
    if (s.pictures > 0) {
        json["psnr"] = {{"pictures", s.pictures},
                        {"singleFrameDb", s.singleFrameDb},
                        {"mergedDb", s.mergedDb},
                        {"gainDb", s.mergedDb - s.singleFrameDb}};
    }
    // Tested apart from the count above: when writing the index page fails, the means are set but
    // the path is empty. This key holds that path, while the one inside psnr holds a count.
    if (!s.picturesIndex.empty()) {
        json["pictures"] = s.picturesIndex;
    }
    if (!s.traceFile.empty()) {
        json["trace"] = s.traceFile;
    }
    return json;
}

}  // namespace enhancehost
