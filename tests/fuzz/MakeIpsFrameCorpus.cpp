// Writes the seed corpus of the stored frame format's fuzz target: small
// valid frames of every pixel format, made by the format's own writer.
//   ips_make_ips_frame_corpus <directory>

#include <cstdint>
#include <string>
#include <vector>

#include "host/ips-server/IpsFrameFormat.h"
#include "tests/fuzz/CorpusFile.h"

namespace {

using ImageEnhance::IpsFrameFormat;
using ImageEnhance::IpsPixelFormat;

// The format itself gives the pixel count, and the bytes follow a fixed pattern that wraps at 256:
// 3, 10, 17 and so on, with 255 at index 36 and 6 at index 37. Runs therefore give the same seeds.
bool Write(const std::string &dir, IpsPixelFormat format, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(IpsFrameFormat::PayloadSize(format, width, height)));
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const std::vector<uint8_t> stored = IpsFrameFormat::Write(format, width, height, pixels);
    const std::string name = std::string(format == IpsPixelFormat::NV21 ? "nv21_" : "grey8_") + std::to_string(width) +
                             "x" + std::to_string(height);
    // An empty result from the writer counts as failure and leaves no file.
    return !stored.empty() && fuzzcorpus::WriteFile(dir, name, stored);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir;
    if (!fuzzcorpus::OutputDir(argc, argv, dir)) {
        return 2;
    }
    bool ok = Write(dir, IpsPixelFormat::GREY8, 1, 1);
    // The write stands before ok, so the remaining frames are still written after one has failed.
    ok = Write(dir, IpsPixelFormat::GREY8, 5, 3) && ok;
    ok = Write(dir, IpsPixelFormat::GREY8, 64, 1) && ok;
    // NV21 shares colour samples between 2x2 pixels, so these sizes are all even.
    ok = Write(dir, IpsPixelFormat::NV21, 2, 2) && ok;
    ok = Write(dir, IpsPixelFormat::NV21, 8, 6) && ok;
    ok = Write(dir, IpsPixelFormat::NV21, 16, 2) && ok;
    return fuzzcorpus::Finish(ok);
}
