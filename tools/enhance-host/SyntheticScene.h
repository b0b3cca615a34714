#pragma once

// A synthetic camera scene: a clean picture (soft gradients and a few
// shapes) and any number of noisy frames of it, each with its own independent
// Gaussian noise of a known standard deviation. Everything follows from the
// seed, so a later run (or a test) can rebuild the clean picture that a
// stored capture was made from.

#include <cstdint>

#include "tools/enhance-host/HostImage.h"

namespace enhancehost {

struct SceneSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    SceneFormat format = SceneFormat::GREY8;
    double noise = 0;  // standard deviation in grey levels
    uint64_t seed = 0;
};

class SyntheticScene {
public:
    explicit SyntheticScene(const SceneSettings &settings);

    const SceneSettings &Settings() const { return m_settings; }
    const HostImage &Clean() const { return m_clean; }
    // Frame `index` of the capture `capture`: the clean picture plus noise
    // drawn from a stream of its own, rounded and clamped to 0..255.
    HostImage NoisyFrame(uint64_t capture, uint32_t index) const;

private:
    void Paint();

    SceneSettings m_settings;
    HostImage m_clean;
};

}  // namespace enhancehost
