#include "stage/StagePaths.h"

#include <gtest/gtest.h>

#include "platform/Parameter.h"
#include "tests/support/DeviceTest.h"

namespace {

constexpr uint64_t GIB = 1ULL << 30;

struct ParseCase {
    const char *text;
    uint64_t bytes;
};

TEST(StagePathsTest, DebugMaxSizeTextIsGibibytesWithTheBaseFromItsPrefix)
{
    const ParseCase cases[] = {
        {"", 0},
        {"2", 2 * GIB},
        {"0x10", 16 * GIB},
        {"010", 8 * GIB},
        {"0", 0},
        {"3GB", 3 * GIB},  // the number at the start counts
        {"abc", 0},
        {" ", 0},
        {"99999999999999999999999", 0},         // out of range
        {"17179869183", 17179869183ULL * GIB},  // largest count that fits once scaled
        {"17179869184", 0},                     // 2^34 GiB does not fit 64 bits
        {"-1", 0},                              // a negative count is refused
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ParseDebugMaxSize(c.text), c.bytes) << "text \"" << c.text << "\"";
    }
    EXPECT_EQ(ParseDebugMaxSize(nullptr), 0u);
}

class StagePathsParamTest : public testsupport::DeviceTest {};

TEST_F(StagePathsParamTest, DebugMaxSizeIsReadOnceAndReloadedOnRequest)
{
    platform::Parameters::Set(DEBUG_MAX_SIZE_KEY, "2");
    ReloadDebugMaxSize();
    EXPECT_EQ(DEBUG_MAX_SIZE(), 2 * GIB);

    platform::Parameters::Set(DEBUG_MAX_SIZE_KEY, "3");
    EXPECT_EQ(DEBUG_MAX_SIZE(), 2 * GIB);
    ReloadDebugMaxSize();
    EXPECT_EQ(DEBUG_MAX_SIZE(), 3 * GIB);

    platform::Parameters::Erase(DEBUG_MAX_SIZE_KEY);
    ReloadDebugMaxSize();
    EXPECT_EQ(DEBUG_MAX_SIZE(), 0u);
}

TEST(StagePathsTest, EveryLimitedTypeHasItsDirectories)
{
    for (const auto &row : QIR_FILE_THRESH_MAP) {
        auto paths = QIR_PATH_MAP.find(row.first);
        ASSERT_NE(paths, QIR_PATH_MAP.end());
        // File names are appended to the directories directly.
        EXPECT_EQ(paths->second.requestPath.back(), '/');
        EXPECT_EQ(paths->second.extraPath.back(), '/');
        EXPECT_NE(paths->second.requestPath, paths->second.extraPath);
    }
}

}  // namespace
