/*
 * Paints one clean picture in the constructor and hands out noisy copies of it on request. Paint
 * takes its random draws from one seeded generator in a fixed order, so the same settings give the
 * same picture. NoisyFrame leaves the object unchanged and seeds a noise source of its own for
 * each call, so frames can be asked for in any order.
 */
#include "tools/enhance-host/SyntheticScene.h"

#include <algorithm>
#include <cmath>

#include "tools/enhance-host/GaussianNoise.h"

namespace enhancehost {

namespace {

// The clean picture stays inside these levels so that the noise is rarely
// clipped: clipping would bend the noise statistics the summary relies on.
constexpr double LOW_LEVEL = 48.0;
constexpr double HIGH_LEVEL = 208.0;
constexpr int SHAPES = 6;

uint64_t Mix(uint64_t value)
{
    // splitmix64 finaliser: neighbouring seeds give unrelated streams.
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

uint8_t ToLevel(double value)
{
    // Clamping has to come before the cast, since 260 would otherwise wrap to 4.
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

SyntheticScene::SyntheticScene(const SceneSettings &settings) : m_settings(settings)
{
    m_clean.width = settings.width;
    m_clean.height = settings.height;
    m_clean.format = settings.format;
    // Paint overwrites the luma; in a chroma byte it does not reach, 128 means no tint.
    m_clean.pixels.assign(HostImage::ByteSize(settings.format, settings.width, settings.height), 128);
    Paint();
}

void SyntheticScene::Paint()
{
    const uint32_t w = m_settings.width;
    const uint32_t h = m_settings.height;
    // The standard fixes this generator's output. Adding, removing or reordering a draw below
    // changes the picture that a stored seed stands for.
    std::mt19937_64 layout(Mix(m_settings.seed));
    struct Disc {
        double x, y, radius, level;
    };
    Disc discs[SHAPES];
    for (Disc &disc : discs) {
        disc.x = static_cast<double>(layout() % (w + 1));
        disc.y = static_cast<double>(layout() % (h + 1));
        // The + 1 keeps the modulus above zero for tiny pictures. At 640x480 the radius runs from
        // 2 to 162.
        disc.radius = 2.0 + static_cast<double>(layout() % (std::max(w, h) / 4 + 1));
        disc.level = LOW_LEVEL + static_cast<double>(layout() % static_cast<uint64_t>(HIGH_LEVEL - LOW_LEVEL));
    }
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            double fx = w > 1 ? static_cast<double>(x) / (w - 1) : 0.0;
            double fy = h > 1 ? static_cast<double>(y) / (h - 1) : 0.0;
            double level =
                LOW_LEVEL + (HIGH_LEVEL - LOW_LEVEL) * (0.35 * fx + 0.25 * fy) + 12.0 * std::sin(6.0 * fx + 4.0 * fy);
            // Where discs overlap, the later one wins.
            for (const Disc &disc : discs) {
                double dx = x - disc.x;
                double dy = y - disc.y;
                if (dx * dx + dy * dy <= disc.radius * disc.radius) {
                    level = disc.level;
                }
            }
            m_clean.pixels[static_cast<size_t>(y) * w + x] = ToLevel(std::clamp(level, LOW_LEVEL, HIGH_LEVEL));
        }
    }
    if (m_settings.format == SceneFormat::NV21) {
        // Chroma: a gentle tint that varies across the picture.
        size_t chroma = m_clean.LumaSize();
        for (uint32_t y = 0; y < h / 2; ++y) {
            for (uint32_t x = 0; x < w / 2; ++x) {
                // In NV21 one V, U pair serves a 2x2 block of luma, so a chroma row is w bytes
                // long.
                size_t at = chroma + static_cast<size_t>(y) * w + 2 * x;
                m_clean.pixels[at] = ToLevel(128.0 + 40.0 * (static_cast<double>(x) / (w / 2) - 0.5));
                m_clean.pixels[at + 1] = ToLevel(128.0 + 40.0 * (static_cast<double>(y) / (h / 2) - 0.5));
            }
        }
    }
}

HostImage SyntheticScene::NoisyFrame(uint64_t capture, uint32_t index) const
{
    HostImage frame = m_clean;
    // Capture 0 gives the keys 1, 2, 3 for its first frames and capture 1 starts at 0x100000002;
    // Mix then spreads these close values apart.
    GaussianNoise noise(Mix(Mix(m_settings.seed) ^ Mix(capture * 0x100000001ull + index + 1)));
    for (uint8_t &pixel : frame.pixels) {
        pixel = ToLevel(pixel + m_settings.noise * noise.Next());
    }
    return frame;
}

}  // namespace enhancehost
