/*
 * Writes comparison pictures of synthetic frames, reads them back through the PNG reader and
 * compares them pixel by pixel with their sources. Input that does not fit, such as unequal sizes,
 * damaged files or too few pixels, has to give -1 instead of a picture. The last test writes the
 * index page and searches its text for the values, the escaped names and the means.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/DeviceTest.h"
#include "tools/enhance-host/ComparisonPicture.h"
#include "tools/enhance-host/GreyPng.h"
#include "tools/enhance-host/IndexPage.h"
#include "tools/enhance-host/SyntheticScene.h"

namespace enhancehost {
namespace {

// A fresh directory per test for the pictures.
class PicturesTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        m_dir = Root();
    }

    std::string m_dir;
};

// Noise and seed are fixed, so a scene of the same format and size has the same pixels in each
// run.
SyntheticScene Scene(SceneFormat format, uint32_t width, uint32_t height)
{
    SceneSettings settings;
    settings.width = width;
    settings.height = height;
    settings.format = format;
    settings.noise = 10;
    settings.seed = 3;
    return SyntheticScene(settings);
}

TEST_F(PicturesTest, SideBySidePictureDecodesWithBothHalves)
{
    for (SceneFormat format : {SceneFormat::GREY8, SceneFormat::NV21}) {
        // NV21 keeps its full brightness plane first, so y * 34 + x finds the grey level in both
        // formats and the colour bytes after it are not compared. Both rounds write to the same
        // path, so the second also has to replace an existing file.
        SyntheticScene scene = Scene(format, 34, 18);
        HostImage left = scene.NoisyFrame(0, 0);
        HostImage right = scene.Clean();
        std::string path = m_dir + "/capture.png";
        std::string error;
        ASSERT_EQ(ComparisonPicture::Write(path, left, right, error), 0) << error;

        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> levels;
        ASSERT_EQ(GreyPng::Read(path, width, height, levels, error), 0) << error;
        ASSERT_EQ(width, 2 * 34 + ComparisonPicture::GAP);
        ASSERT_EQ(height, 18u);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < 34; ++x) {
                ASSERT_EQ(levels[y * width + x], left.pixels[y * 34 + x]) << x << "," << y;
                // A row holds 34 left pixels, the gap, then 34 right pixels, so the right half
                // starts at column 34 + GAP.
                ASSERT_EQ(levels[y * width + 34 + ComparisonPicture::GAP + x], right.pixels[y * 34 + x])
                    << x << "," << y;
            }
            for (uint32_t x = 34; x < 34 + ComparisonPicture::GAP; ++x) {
                ASSERT_EQ(levels[y * width + x], ComparisonPicture::GAP_LEVEL);
            }
        }
    }
}

TEST_F(PicturesTest, PicturesOfDifferentSizesAreRefused)
{
    // The widths agree and only the heights differ, 8 against 6. The refusal must come before a
    // file is made.
    HostImage left = Scene(SceneFormat::GREY8, 8, 8).Clean();
    HostImage right = Scene(SceneFormat::GREY8, 8, 6).Clean();
    std::string error;
    EXPECT_EQ(ComparisonPicture::Write(m_dir + "/x.png", left, right, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/x.png"));
}

TEST_F(PicturesTest, BadFilesAreErrorsNotCrashes)
{
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> levels;
    EXPECT_EQ(GreyPng::Read(m_dir + "/missing.png", width, height, levels, error), -1);
    WriteFile("/text.png", "not a picture at all");
    EXPECT_EQ(GreyPng::Read(m_dir + "/text.png", width, height, levels, error), -1);
    EXPECT_FALSE(error.empty());
    // A real PNG cut short.
    std::vector<uint8_t> flat(64 * 64, 9);
    ASSERT_EQ(GreyPng::Write(m_dir + "/whole.png", 64, 64, flat, error), 0) << error;
    // 60 bytes keep the 8-byte signature and the 25-byte header chunk, so the file still starts as
    // a valid PNG and the damage lies further on.
    std::filesystem::resize_file(m_dir + "/whole.png", 60);
    // Emptied because earlier failures already left text here; the next check must see the message
    // of this read.
    error.clear();
    EXPECT_EQ(GreyPng::Read(m_dir + "/whole.png", width, height, levels, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(GreyPng::Write(m_dir + "/no/such/dir.png", 64, 64, flat, error), -1);
    // 64 x 64 needs 4096 levels, and only 10 are given.
    EXPECT_EQ(GreyPng::Write(m_dir + "/short.png", 64, 64, std::vector<uint8_t>(10), error), -1);
}

TEST_F(PicturesTest, IndexListsEveryCaptureWithItsPsnr)
{
    // The second entry has markup characters in both its name and its file name, so each needs
    // escaping. Its merged value makes the mean 35.625, an exact tie in binary that is printed to
    // two decimals as 35.62.
    std::vector<IndexEntry> entries = {{"1", "1.png", 26.5, 35.25}, {"2<b>", "2&.png", 27.0, 36.0}};
    std::string error;
    ASSERT_EQ(IndexPage::Write(m_dir + "/index.html", entries, "", error), 0) << error;
    std::ifstream in(m_dir + "/index.html");
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("<img src=\"1.png\""), std::string::npos) << page;
    EXPECT_NE(page.find("26.50 dB"), std::string::npos);
    EXPECT_NE(page.find("35.25 dB"), std::string::npos);
    // Names are escaped, never markup.
    EXPECT_NE(page.find("2&lt;b&gt;"), std::string::npos);
    EXPECT_NE(page.find("2&amp;.png"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // The means: (26.5 + 27) / 2 and (35.25 + 36) / 2.
    EXPECT_NE(page.find("single frame 26.75 dB, merged 35.62 dB"), std::string::npos) << page;
}

}  // namespace
}  // namespace enhancehost
