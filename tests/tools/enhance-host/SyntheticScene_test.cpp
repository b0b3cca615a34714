/*
 * Checks that generated scenes are repeatable and carry noise of a known strength, and that the
 * PSNR measure reports it correctly. The two halves lean on each other: the averaging test uses
 * PSNR to show that noise differs between frames, and the PSNR tests use flat pictures whose error
 * can be worked out by hand. Fixed seeds make the statistical bounds give the same result on each
 * run.
 */
#include "tools/enhance-host/SyntheticScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/enhance-host/ImageQuality.h"

namespace enhancehost {
namespace {

// Both sides are even, which NV21 needs for its chroma at half resolution. The 12288 pixels are
// also the sample size behind the noise bounds below.
SceneSettings Settings(SceneFormat format, double noise = 10.0, uint64_t seed = 7)
{
    SceneSettings settings;
    settings.width = 128;
    settings.height = 96;
    settings.format = format;
    settings.noise = noise;
    settings.seed = seed;
    return settings;
}

// The per-pixel mean of frames, rounded, as a merge that only averages would give.
HostImage Mean(const std::vector<HostImage> &frames)
{
    // Copied for its size and format; the pixels are then overwritten one by one. There must be at
    // least one frame, and the others must be no smaller than the first.
    HostImage mean = frames.front();
    for (size_t i = 0; i < mean.pixels.size(); ++i) {
        double sum = 0;
        for (const HostImage &frame : frames) {
            sum += frame.pixels[i];
        }
        // Rounds to the nearest level, halves upwards: 100 and 101 give 101. Truncating would
        // darken the mean by about half a level.
        mean.pixels[i] = static_cast<uint8_t>(std::lround(sum / frames.size()));
    }
    return mean;
}

TEST(SyntheticSceneTest, SameSeedSameFramesOtherSeedOtherFrames)
{
    SyntheticScene a(Settings(SceneFormat::GREY8));
    SyntheticScene b(Settings(SceneFormat::GREY8));
    SyntheticScene c(Settings(SceneFormat::GREY8, 10.0, 8));
    EXPECT_EQ(a.Clean().pixels, b.Clean().pixels);
    EXPECT_EQ(a.NoisyFrame(3, 1).pixels, b.NoisyFrame(3, 1).pixels);
    EXPECT_NE(a.Clean().pixels, c.Clean().pixels);
    // Every frame of every capture has noise of its own.
    EXPECT_NE(a.NoisyFrame(3, 1).pixels, a.NoisyFrame(3, 2).pixels);
    EXPECT_NE(a.NoisyFrame(3, 1).pixels, a.NoisyFrame(4, 1).pixels);
}

TEST(SyntheticSceneTest, FramesHaveTheFormatsSize)
{
    for (SceneFormat format : {SceneFormat::GREY8, SceneFormat::NV21}) {
        SyntheticScene scene(Settings(format));
        // NV21 adds half as many chroma bytes as there are pixels: 12288 + 6144 = 18432.
        size_t expected = format == SceneFormat::NV21 ? 128 * 96 * 3 / 2 : 128 * 96;
        EXPECT_EQ(scene.Clean().pixels.size(), expected);
        EXPECT_EQ(scene.NoisyFrame(0, 0).pixels.size(), expected);
    }
}

TEST(SyntheticSceneTest, NoiseHasTheRequestedStrength)
{
    const double sigmas[] = {4.0, 12.0, 25.0};
    for (double sigma : sigmas) {
        SyntheticScene scene(Settings(SceneFormat::GREY8, sigma));
        HostImage frame = scene.NoisyFrame(1, 0);
        double sum = 0;
        double squares = 0;
        for (size_t i = 0; i < frame.LumaSize(); ++i) {
            double diff = static_cast<double>(frame.pixels[i]) - scene.Clean().pixels[i];
            sum += diff;
            squares += diff * diff;
        }
        double n = static_cast<double>(frame.LumaSize());
        // The mean of 12288 samples at sigma 25 strays by about 25 / 110.9 = 0.23, so a larger
        // offset points to biased noise.
        EXPECT_NEAR(sum / n, 0.0, 0.3) << sigma;
        // The allowance grows with sigma: 0.3 at 4, 0.7 at 12 and 1.35 at 25.
        EXPECT_NEAR(std::sqrt(squares / n), sigma, 0.05 * sigma + 0.1) << sigma;
    }
}

TEST(SyntheticSceneTest, AveragingFramesGainsTenLogTenOfTheirNumber)
{
    for (SceneFormat format : {SceneFormat::GREY8, SceneFormat::NV21}) {
        SyntheticScene scene(Settings(format));
        double single = 0;
        ASSERT_TRUE(ImageQuality::Psnr(scene.NoisyFrame(0, 0), scene.Clean(), single));
        for (uint32_t count : {2u, 4u, 8u, 16u}) {
            std::vector<HostImage> frames;
            for (uint32_t i = 0; i < count; ++i) {
                frames.push_back(scene.NoisyFrame(0, i));
            }
            double merged = 0;
            ASSERT_TRUE(ImageQuality::Psnr(Mean(frames), scene.Clean(), merged));
            // Averaging N independent noises divides the squared error by N, so the gain is about
            // 3.0, 6.0, 9.0 and 12.0 dB. Noise repeated between frames would not average out and
            // would fall short.
            EXPECT_NEAR(merged - single, 10.0 * std::log10(count), 0.5) << count;
        }
    }
}

// A grey8 picture of one level.
HostImage Flat(uint32_t width, uint32_t height, uint8_t level)
{
    HostImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height, level);
    return image;
}

TEST(ImageQualityTest, PsnrOfKnownError)
{
    HostImage a = Flat(4, 2, 100);
    HostImage b = a;
    double db = 0;
    ASSERT_TRUE(ImageQuality::Psnr(a, b, db));
    // Equal pictures have a squared error of 0, which the formula cannot divide by, so a fixed
    // value stands for them.
    EXPECT_EQ(db, ImageQuality::IDENTICAL_DB);
    // Every pixel off by 5: MSE 25.
    b.pixels.assign(8, 105);
    ASSERT_TRUE(ImageQuality::Psnr(a, b, db));
    EXPECT_NEAR(db, 10.0 * std::log10(255.0 * 255.0 / 25.0), 1e-9);
    // Only the luma counts for NV21.
    a.format = b.format = SceneFormat::NV21;
    // The 8 luma bytes stay as they were and only the 4 new chroma bytes differ, by 200. Counting
    // them would raise the MSE from 25 to 13350.
    a.pixels.resize(12, 0);
    b.pixels.resize(12, 200);
    ASSERT_TRUE(ImageQuality::Psnr(a, b, db));
    EXPECT_NEAR(db, 10.0 * std::log10(255.0 * 255.0 / 25.0), 1e-9);
}

TEST(ImageQualityTest, MismatchedOrEmptyPicturesAreRefused)
{
    HostImage a = Flat(4, 2, 1);
    // Has as many pixels as the other picture but another shape, so comparing buffer lengths alone
    // would let it through.
    HostImage b = Flat(2, 4, 1);
    double db = 0;
    EXPECT_FALSE(ImageQuality::Psnr(a, b, db));
    HostImage shortPixels = a;
    shortPixels.pixels.resize(7);
    EXPECT_FALSE(ImageQuality::Psnr(shortPixels, a, db));
    // The two sides match, yet there are no pixels to average over.
    HostImage empty;
    EXPECT_FALSE(ImageQuality::Psnr(empty, empty, db));
}

}  // namespace
}  // namespace enhancehost
