/*
 * Puts files named by a result number into a directory under the test's root, then asks the reader
 * for them by that number. One test checks the image that comes back for good frames; the other
 * checks that anything else in that place gives false.
 */
#include "tools/enhance-host/DirectoryMergedOutputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/ips-server/IpsFrameFormat.h"
#include "tests/support/DeviceTest.h"

namespace enhancehost {
namespace {

class DirectoryMergedOutputsTest : public testsupport::DeviceTest {
protected:
    std::string Frame(ImageEnhance::IpsPixelFormat format, uint32_t width, uint32_t height, uint8_t level)
    {
        // The payload size depends on the format, so the buffer is sized by the same class that
        // writes the frame.
        std::vector<uint8_t> pixels(ImageEnhance::IpsFrameFormat::PayloadSize(format, width, height), level);
        std::vector<uint8_t> stored = ImageEnhance::IpsFrameFormat::Write(format, width, height, pixels);
        return std::string(stored.begin(), stored.end());
    }
};

TEST_F(DirectoryMergedOutputsTest, ReadsTheOutputNamedByTheResultValue)
{
    WriteFile("/out/7", Frame(ImageEnhance::IpsPixelFormat::NV21, 8, 4, 99));
    WriteFile("/out/8", Frame(ImageEnhance::IpsPixelFormat::GREY8, 6, 2, 5));
    DirectoryMergedOutputs outputs(Root() + "/out");
    HostImage merged;
    ASSERT_TRUE(outputs.Read(1, 7, merged));
    EXPECT_EQ(merged.width, 8u);
    EXPECT_EQ(merged.height, 4u);
    EXPECT_EQ(merged.format, SceneFormat::NV21);
    // NV21 adds half as many chroma bytes as there are luma bytes: 8 * 4 = 32, plus 16, makes 48.
    EXPECT_EQ(merged.pixels, std::vector<uint8_t>(8 * 4 * 3 / 2, 99));
    // The same image object is read into again, so the second read must replace what the first
    // left.
    ASSERT_TRUE(outputs.Read(1, 8, merged));
    EXPECT_EQ(merged.format, SceneFormat::GREY8);
    EXPECT_EQ(merged.pixels.size(), 12u);
}

TEST_F(DirectoryMergedOutputsTest, AnythingButOneWholeFrameIsNoResult)
{
    std::string whole = Frame(ImageEnhance::IpsPixelFormat::GREY8, 6, 2, 5);
    WriteFile("/out/1", whole.substr(0, whole.size() - 1));
    WriteFile("/out/2", whole + "x");
    WriteFile("/out/3", "");
    MakeDir("/out/4");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    ASSERT_EQ(mkfifo(Path("/out/5").c_str(), 0600), 0);
    WriteFile("/elsewhere", whole);
    ASSERT_EQ(symlink(Path("/elsewhere").c_str(), Path("/out/6").c_str()), 0);
    DirectoryMergedOutputs outputs(Root() + "/out");
    // No entry named 9 is created, which covers the absent file.
    for (uint64_t result : {1, 2, 3, 4, 5, 6, 9}) {
        HostImage merged;
        EXPECT_FALSE(outputs.Read(1, result, merged)) << result;
    }
}

}  // namespace
}  // namespace enhancehost
