// The pictures page of a traced demo as a browser shows it: headless
// Chromium takes a screenshot, in which the timeline, the histogram and the
// pictures must be drawn, and logs no console message (the page has no
// script, so any is an error). Skipped, saying so, where Chromium is not
// installed; ctest -LE chromium leaves it out.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DeviceTest.h"
#include "tests/support/TextFile.h"
#include "tests/tools/enhance-host/TracedDemo.h"
#include "tools/enhance-host/TimelineSvg.h"

namespace {

constexpr int WIDTH = 900;
constexpr int HEIGHT = 760;
// The timeline is drawn first on the page, below its headings.
constexpr int TIMELINE_TOP = 60;
constexpr int TIMELINE_BOTTOM = 260;

std::string FindChromium()
{
    const char *given = std::getenv("CHROMIUM");
    if (given != nullptr && given[0] != '\0') {
        return given;
    }
    for (const char *name : {"chromium", "chromium-browser"}) {
        std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
        std::string dir;
        while (std::getline(path, dir, ':')) {
            std::error_code ec;
            if (!dir.empty() && std::filesystem::exists(dir + "/" + name, ec)) {
                return dir + "/" + name;
            }
        }
    }
    return "";
}

struct Rgb {
    uint8_t r, g, b;
};

struct Screenshot {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // RGB rows

    bool Read(const std::string &path)
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
            return false;
        }
        image.format = PNG_FORMAT_RGB;
        pixels.resize(PNG_IMAGE_SIZE(image));
        width = image.width;
        height = image.height;
        return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    }

    Rgb At(uint32_t x, uint32_t y) const
    {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }

    // The pixels of rows [top, bottom) for which `match` holds.
    template <class Match>
    size_t Count(uint32_t top, uint32_t bottom, Match match) const
    {
        size_t count = 0;
        for (uint32_t y = top; y < bottom && y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                count += match(At(x, y)) ? 1 : 0;
            }
        }
        return count;
    }
};

Rgb Colour(const char *hex)
{
    const unsigned long value = std::strtoul(hex + 1, nullptr, 16);
    return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

bool Same(Rgb a, Rgb b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

class TimelinePageTest : public testsupport::DeviceTest {};

TEST_F(TimelinePageTest, ChromiumDrawsTheTimelineTheHistogramAndThePicturesWithoutConsoleMessages)
{
    const std::string chromium = FindChromium();
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (Debian package chromium, installed by scripts/install-deps.sh; "
                        "CHROMIUM names another binary): the pictures page is not checked in a browser";
    }
    enhancehosttest::TracedDemo demo;
    ASSERT_EQ(demo.Run(ENHANCE_HOST_BIN, Root()), 0) << demo.err;
    ASSERT_TRUE(std::filesystem::exists(demo.page));

    const std::string shot = Root() + "/timeline.png";
    const std::string log = Root() + "/chromium.txt";
    // A profile and a home of the test's own: nothing outside its folder.
    const std::string command = "HOME=" + Root() + " timeout 90 " + chromium +
                                " --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run"
                                " --enable-logging=stderr --v=0 --user-data-dir=" +
                                Root() + "/profile --window-size=" + std::to_string(WIDTH) + "," +
                                std::to_string(HEIGHT) + " --screenshot=" + shot + " file://" + demo.page + " >" + log +
                                " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = testsupport::ReadText(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "chromium failed:\n" << output;
    EXPECT_EQ(output.find(":CONSOLE"), std::string::npos) << "the page logged to the console:\n" << output;

    Screenshot screenshot;
    ASSERT_TRUE(screenshot.Read(shot)) << "no screenshot:\n" << output;
    ASSERT_EQ(screenshot.width, static_cast<uint32_t>(WIDTH));
    struct Drawn {
        const char *what;
        const char *colour;
        uint32_t top;
        uint32_t bottom;
        size_t least;
    };
    const Drawn drawn[] = {
        {"processing spans", enhancehost::TimelineSvg::PROCESSING_COLOUR, TIMELINE_TOP, TIMELINE_BOTTOM, 200},
        {"final messages", enhancehost::TimelineSvg::DONE_COLOUR, TIMELINE_TOP, TIMELINE_BOTTOM, 40},
        {"latency bars", enhancehost::TimelineSvg::HISTOGRAM_COLOUR, TIMELINE_BOTTOM, screenshot.height, 2000},
    };
    for (const Drawn &mark : drawn) {
        const Rgb colour = Colour(mark.colour);
        EXPECT_GE(screenshot.Count(mark.top, mark.bottom, [colour](Rgb p) { return Same(p, colour); }), mark.least)
            << "the " << mark.what << " are not drawn where the timeline is";
    }
    // The pictures are grey scenes: mid greys that text and the timeline's
    // colours do not make in such numbers.
    const size_t grey = screenshot.Count(TIMELINE_BOTTOM, screenshot.height,
                                         [](Rgb p) { return p.r == p.g && p.g == p.b && p.r > 40 && p.r < 215; });
    EXPECT_GE(grey, 4000u) << "the pictures are not drawn";
    if (const char *keep = std::getenv("TIMELINE_SCREENSHOT")) {
        std::error_code ec;
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << "cannot keep the screenshot at " << keep << ": " << ec.message();
    }
}

}  // namespace
