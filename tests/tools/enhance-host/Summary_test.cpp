/*
 * Checks how a run is measured, summarised and shown: percentiles, error names, peak memory, the
 * JSON and text reports, and the progress output. The two report tests that need figures share one
 * hand-built summary, so a change to it moves the expected numbers in both. The progress tests
 * pass in their own clock, which keeps rates and times left exact without waiting.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/enhance-host/ClientError.h"
#include "tools/enhance-host/LatencyStats.h"
#include "tools/enhance-host/PeakMemory.h"
#include "tools/enhance-host/ProgressReporter.h"
#include "tools/enhance-host/SummaryReport.h"

namespace enhancehost {
namespace {

TEST(LatencyStatsTest, NearestRankPercentiles)
{
    // 1..100 shuffled: p50 is 50, p90 is 90, p99 is 99.
    std::vector<double> durations;
    for (int i = 0; i < 100; ++i) {
        // For example i = 0, 1 and 3 give 1, 38 and 12, so the percentiles cannot come out right
        // unless the durations are sorted or selected by rank.
        durations.push_back((i * 37) % 100 + 1);  // 37 is prime to 100: a permutation
    }
    LatencyStats stats = LatencyStats::FromDurations(durations);
    EXPECT_EQ(stats.count, 100u);
    EXPECT_EQ(stats.p50, 50);
    EXPECT_EQ(stats.p90, 90);
    EXPECT_EQ(stats.p99, 99);
    EXPECT_EQ(stats.max, 100);
    EXPECT_DOUBLE_EQ(stats.mean, 50.5);
}

TEST(LatencyStatsTest, SmallSamples)
{
    struct Case {
        std::vector<double> durations;
        double p50, p90, p99, max;
    };
    // The rank is the percentage of the count, rounded up. For eleven values p50 is rank 5.5, so
    // the 6th, p90 is 9.9, so the 10th, and p99 is 10.89, so the 11th. No value is interpolated,
    // and an empty sample gives zeros.
    const Case cases[] = {
        {{}, 0, 0, 0, 0},
        {{7}, 7, 7, 7, 7},
        {{30, 10}, 10, 30, 30, 30},
        {{5, 1, 4, 2, 3}, 3, 5, 5, 5},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, 10, 11, 11},
    };
    for (const Case &c : cases) {
        LatencyStats stats = LatencyStats::FromDurations(c.durations);
        EXPECT_EQ(stats.count, c.durations.size());
        EXPECT_EQ(stats.p50, c.p50) << c.durations.size();
        EXPECT_EQ(stats.p90, c.p90) << c.durations.size();
        EXPECT_EQ(stats.p99, c.p99) << c.durations.size();
        EXPECT_EQ(stats.max, c.max) << c.durations.size();
    }
}

TEST(ClientErrorTest, NamesFollowTheServicesReasons)
{
    // Codes outside 0 to 5, negative ones included, must still give a printable name.
    const std::pair<int32_t, const char *> cases[] = {{0, "GENERATOR_FAILED"}, {1, "PROCESS_FAILED"}, {2, "TIMEOUT"},
                                                      {3, "HIGH_THERMAL"},     {4, "NOT_FINISHED"},   {5, "ABORT"},
                                                      {6, "UNKNOWN"},          {-1, "UNKNOWN"}};
    for (const auto &c : cases) {
        EXPECT_EQ(ClientError::Name(c.first), c.second) << c.first;
    }
}

TEST(PeakMemoryTest, ReadsTheHighWaterMark)
{
    // The neighbouring Vm lines hold other numbers, so this fails if the wrong line is picked. The
    // kB figure comes back in bytes: 2048 * 1024 = 2097152.
    EXPECT_EQ(PeakMemory::ParseStatus("Name:\tx\nVmPeak:\t  900 kB\nVmHWM:\t    2048 kB\nVmRSS:\t 1 kB\n"),
              2048u * 1024);
    // A missing line and a value that is not a number both read as 0, not as an error.
    EXPECT_EQ(PeakMemory::ParseStatus("Name:\tx\n"), 0u);
    EXPECT_EQ(PeakMemory::ParseStatus("VmHWM:\tlots\n"), 0u);
    // This process has touched at least its own code and stack.
    EXPECT_GT(PeakMemory::Bytes(), 1024u * 1024);
}

// The figures must agree with each other: 2 done plus 2 + 1 failed make the 5 processed.
RunSummary Sample()
{
    RunSummary s;
    s.command = "demo";
    s.root = "/tmp/root";
    s.stored = 6;
    s.processed = 5;
    s.done = 2;
    s.failedByCode = {{3, 2}, {5, 1}};
    s.dropped = 0;
    s.removed = 3;
    s.latencyMs = LatencyStats::FromDurations({10, 20, 30, 40, 50});
    s.seconds = 2.0;
    // Over the 2 seconds above this is 4.0 MB/s, with a megabyte of 1000000 bytes, while peak
    // memory below is reported in units of 1 << 20.
    s.frameBytes = 8000000;
    s.statusChanges = {3, 0};
    s.peakMemoryBytes = 50u << 20;
    s.pictures = 2;
    s.singleFrameDb = 26.0;
    s.mergedDb = 35.5;
    s.picturesIndex = "/tmp/root/pictures/index.html";
    return s;
}

TEST(SummaryReportTest, JsonShape)
{
    nlohmann::json json = SummaryReport::Json(Sample());
    EXPECT_EQ(json["command"], "demo");
    EXPECT_EQ(json["images"]["stored"], 6);
    EXPECT_EQ(json["images"]["processed"], 5);
    EXPECT_EQ(json["images"]["done"], 2);
    // No failed total is set in the summary; it is the sum of the counts by code, 2 + 1.
    EXPECT_EQ(json["images"]["failed"], 3);
    EXPECT_EQ(json["images"]["dropped"], 0);
    EXPECT_EQ(json["images"]["removed"], 3);
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(json["images"]["failedByCode"].size(), 2u);
    EXPECT_EQ(json["images"]["failedByCode"][0], nlohmann::json({{"code", 3}, {"name", "HIGH_THERMAL"}, {"count", 2}}));
    EXPECT_EQ(json["images"]["failedByCode"][1]["name"], "ABORT");
    EXPECT_EQ(json["latencyMs"]["p50"], 30.0);
    EXPECT_EQ(json["latencyMs"]["p99"], 50.0);
    EXPECT_EQ(json["latencyMs"]["max"], 50.0);
    EXPECT_DOUBLE_EQ(json["throughput"]["imagesPerSecond"].get<double>(), 2.5);  // 5 finals in 2 s
    EXPECT_DOUBLE_EQ(json["throughput"]["frameMegabytesPerSecond"].get<double>(), 4.0);
    EXPECT_EQ(json["statusChanges"], nlohmann::json({3, 0}));
    EXPECT_EQ(json["peakMemoryBytes"], 50u << 20);
    EXPECT_DOUBLE_EQ(json["psnr"]["gainDb"].get<double>(), 9.5);
    EXPECT_EQ(json["pictures"], "/tmp/root/pictures/index.html");
    // Asked with contains, since indexing a non-const json object by a missing key would add that
    // key.
    EXPECT_FALSE(json.contains("trace"));
    // A round trip through text keeps it.
    EXPECT_EQ(nlohmann::json::parse(json.dump()), json);
}

TEST(SummaryReportTest, JsonWithoutPicturesOrTimeHasNoPsnrAndZeroRates)
{
    RunSummary s;
    s.command = "process";
    nlohmann::json json = SummaryReport::Json(s);
    EXPECT_FALSE(json.contains("psnr"));
    EXPECT_FALSE(json.contains("pictures"));
    // With no time measured the rate must be a plain 0, as JSON has no way to write an infinity or
    // a NaN.
    EXPECT_EQ(json["throughput"]["imagesPerSecond"], 0.0);
    // Lists with nothing in them stay arrays, so a reader can loop over them without a null check.
    EXPECT_TRUE(json["statusChanges"].is_array());
    EXPECT_TRUE(json["images"]["failedByCode"].is_array());
}

TEST(SummaryReportTest, TableNamesEveryFigure)
{
    std::string table = SummaryReport::Table(Sample());
    // Durations 10 to 50 put p50 at rank 3, which is 30, while p90 and p99 both round up to rank
    // 5, so 50 appears three times with the maximum.
    for (const char *text :
         {"images stored", "6", "code 3 HIGH_THERMAL", "code 5 ABORT", "30.0 / 50.0 / 50.0 / 50.0 ms", "2.50 images/s",
          "4.0 frame MB/s", "3 (hot) -> 0 (normal)", "50.0 MiB", "26.00 dB", "35.50 dB (gain 9.50 dB)", "index.html"}) {
        EXPECT_NE(table.find(text), std::string::npos) << text << "\n" << table;
    }
}

TEST(ProgressReporterTest, OneLinePerItemWithoutATerminal)
{
    std::ostringstream out;
    double now = 0;
    // The clock is captured by reference, so now must outlive the reporter.
    ProgressReporter progress(out, false, "processing", 3, [&now] { return now; });
    progress.Step("11", "done 12 ms");
    progress.Step("12", "error 3 HIGH_THERMAL");
    // Adds nothing here, as each step has already ended its own line.
    progress.Finish();
    EXPECT_EQ(out.str(), "processing 1/3 11 done 12 ms\nprocessing 2/3 12 error 3 HIGH_THERMAL\n");
}

TEST(ProgressReporterTest, BarOnATerminalShowsCountRateAndTimeLeft)
{
    std::ostringstream out;
    // Starting away from 0 shows that elapsed time counts from construction: 2 items in 104 - 100
    // seconds is 0.5/s, and the 2 left need 4.0 s.
    double now = 100;
    ProgressReporter progress(out, true, "storing", 4, [&now] { return now; });
    now = 102;
    progress.Step("1", "");
    now = 104;
    progress.Step("2", "");
    progress.Finish();
    std::string text = out.str();
    // Redrawn in place, one line at the end.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    // Half of the 30 cells are filled for 2 of 4, and the leading carriage return is what redraws
    // the line in place.
    EXPECT_NE(text.find("\rstoring [###############...............] 2/4  0.5/s  4.0 s left"), std::string::npos)
        << text;
    // With nothing done there is no rate to divide by, so dashes stand in for both numbers.
    EXPECT_EQ(ProgressReporter::Bar("x", 0, 4, 0), "x [..............................] 0/4  -.-/s  --.- s left");
    EXPECT_EQ(ProgressReporter::Bar("x", 4, 4, 2), "x [##############################] 4/4  2.0/s  0.0 s left");
}

}  // namespace
}  // namespace enhancehost
