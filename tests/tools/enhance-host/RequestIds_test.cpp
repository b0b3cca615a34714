#include "tools/enhance-host/RequestIds.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/DeviceTest.h"
#include "tools/enhance-host/StageListing.h"

namespace enhancehost {
namespace {

// 2026-03-04 05:06:07.089 in local time, as the capture path names it.
std::chrono::system_clock::time_point CaptureTime()
{
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(89);
}

constexpr uint64_t CAPTURE_ID = 20260304050607089ull;

class RequestIdsTest : public testsupport::DeviceTest {};

TEST_F(RequestIdsTest, IdsAreTheCaptureTimeAndAboveEveryStoredRequest)
{
    struct Case {
        const char *name;
        std::vector<std::string> stored;  // request file names in the root
        std::vector<uint64_t> expected;   // three new ids
    };
    const std::vector<Case> cases = {
        // Ids within one millisecond follow one another.
        {"empty root", {}, {CAPTURE_ID, CAPTURE_ID + 1, CAPTURE_ID + 2}},
        // The old tools' ids, and other names, are below any capture time.
        {"older requests", {"1", "2", "20250101000000000", "odd"}, {CAPTURE_ID, CAPTURE_ID + 1, CAPTURE_ID + 2}},
        {"the same time stored", {std::to_string(CAPTURE_ID)}, {CAPTURE_ID + 1, CAPTURE_ID + 2, CAPTURE_ID + 3}},
        {"a later request", {"30000101000000000"}, {30000101000000001ull, 30000101000000002ull, 30000101000000003ull}},
        // Above the largest id a name of 21 digits is no id.
        {"a name beyond 64 bits", {"100000000000000000000"}, {CAPTURE_ID, CAPTURE_ID + 1, CAPTURE_ID + 2}},
    };
    for (const Case &c : cases) {
        std::error_code ec;
        std::filesystem::remove_all(Path("/data"), ec);
        MakeDir(StageListing::REQUEST_DIR);
        for (const std::string &name : c.stored) {
            WriteFile(StageListing::REQUEST_DIR + name, "x");
        }
        std::string error;
        EXPECT_EQ(RequestIds::Next(Root(), 3, CaptureTime(), error), c.expected) << c.name << ": " << error;
    }
}

// The largest ids leave no room above them: no id wraps to 0 and 1.
TEST_F(RequestIdsTest, NoIdsWhenNoneAreLeftAbove)
{
    const std::pair<uint64_t, uint32_t> cases[] = {{UINT64_MAX, 1}, {UINT64_MAX - 1, 2}, {UINT64_MAX - 2, 4}};
    for (const auto &c : cases) {
        std::error_code ec;
        std::filesystem::remove_all(Path("/data"), ec);
        WriteFile(StageListing::REQUEST_DIR + std::to_string(c.first), "x");
        std::string error;
        EXPECT_TRUE(RequestIds::Next(Root(), c.second, CaptureTime(), error).empty()) << c.first;
        EXPECT_NE(error.find(std::to_string(c.first)), std::string::npos) << error;
    }
}

TEST_F(RequestIdsTest, BufferIdsStartAboveEveryBufferFile)
{
    EXPECT_EQ(RequestIds::FirstFreeBufferId(Root()), 1u);
    WriteFile(StageListing::EXTRA_DIR + std::string("2001"), "x");
    WriteFile(StageListing::EXTRA_DIR + std::string("17"), "x");
    EXPECT_EQ(RequestIds::FirstFreeBufferId(Root()), 2002u);
    WriteFile(StageListing::EXTRA_DIR + std::to_string(UINT64_MAX), "x");
    EXPECT_EQ(RequestIds::FirstFreeBufferId(Root()), 0u);
}

}  // namespace
}  // namespace enhancehost
