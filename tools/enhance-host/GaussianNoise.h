#pragma once

// Deterministic standard-normal numbers: a 64-bit Mersenne Twister (whose
// output the C++ standard fixes) fed through Box-Muller, so that the same
// seed gives the same frames with any standard library.

#include <cstdint>
#include <random>

namespace enhancehost {

class GaussianNoise {
public:
    explicit GaussianNoise(uint64_t seed);

    double Next();

private:
    std::mt19937_64 m_engine;
    bool m_hasSpare = false;
    double m_spare = 0;
};

}  // namespace enhancehost
