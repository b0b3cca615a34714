#include "tools/enhance-host/GaussianNoise.h"

#include <cmath>

namespace enhancehost {

namespace {

// Uniform in (0, 1]: 53 random bits, never 0 so that the logarithm is finite.
double Uniform(std::mt19937_64 &engine)
{
    return (static_cast<double>(engine() >> 11) + 1.0) * (1.0 / 9007199254740992.0);
}

}  // namespace

GaussianNoise::GaussianNoise(uint64_t seed) : m_engine(seed) {}

double GaussianNoise::Next()
{
    if (m_hasSpare) {
        m_hasSpare = false;
        return m_spare;
    }
    double radius = std::sqrt(-2.0 * std::log(Uniform(m_engine)));
    double angle = 2.0 * M_PI * Uniform(m_engine);
    m_spare = radius * std::sin(angle);
    m_hasSpare = true;
    return radius * std::cos(angle);
}

}  // namespace enhancehost
