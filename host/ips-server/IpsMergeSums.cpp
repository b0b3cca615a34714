#include "host/ips-server/IpsMergeSums.h"

#include <algorithm>
#include <new>

namespace ImageEnhance {

bool IpsMergeSums::Reset(uint64_t size)
{
    // A bridge's runs merge frames of one size: the sums are kept and only
    // zeroed, instead of faulting in fresh pages for every run.
    if (m_sums == nullptr || m_size != size) {
        Release();
        m_sums.reset(new (std::nothrow) uint16_t[size]);
        if (m_sums == nullptr) {
            return false;
        }
        m_size = size;
    }
    std::fill(m_sums.get(), m_sums.get() + size, uint16_t{0});
    m_totals.reset();
    m_count = 0;
    m_sinceFold = 0;
    m_foldFailed = false;
    return true;
}

void IpsMergeSums::Release()
{
    m_sums.reset();
    m_totals.reset();
    m_size = 0;
    m_count = 0;
    m_sinceFold = 0;
    m_foldFailed = false;
}

void IpsMergeSums::Add(const uint8_t *pixels)
{
    if (m_sinceFold == FRAMES_PER_FOLD && !Fold()) {
        m_foldFailed = true;
        return;
    }
    // Local pointers and a counted loop: nothing here may alias, so the
    // loop becomes wide vector adds.
    uint16_t *__restrict sums = m_sums.get();
    const uint8_t *__restrict in = pixels;
    const uint64_t size = m_size;
    for (uint64_t i = 0; i < size; ++i) {
        sums[i] = static_cast<uint16_t>(sums[i] + in[i]);
    }
    ++m_count;
    ++m_sinceFold;
}

bool IpsMergeSums::Fold()
{
    if (m_totals == nullptr) {
        m_totals.reset(new (std::nothrow) uint32_t[m_size]());
        if (m_totals == nullptr) {
            return false;
        }
    }
    for (uint64_t i = 0; i < m_size; ++i) {
        m_totals[i] += m_sums[i];
        m_sums[i] = 0;
    }
    m_sinceFold = 0;
    return true;
}

bool IpsMergeSums::Mean(uint8_t *out)
{
    if (m_count == 0 || m_foldFailed) {
        return false;
    }
    const uint32_t half = m_count / 2;
    if (m_totals != nullptr || m_count > EXACT_RECIPROCAL_FRAMES) {
        for (uint64_t i = 0; i < m_size; ++i) {
            const uint32_t total = (m_totals != nullptr ? m_totals[i] : 0) + m_sums[i];
            out[i] = static_cast<uint8_t>((total + half) / m_count);
        }
        return true;
    }
    if (m_count >= 2 && m_count <= HALF_WORD_RECIPROCAL_FRAMES) {
        MeanByHalfWords(out);
        return true;
    }
    // Rounded division by a 32-bit multiply and a shift, which vectorises
    // where a division does not. With m = 2^24 / n rounded up, (x * m) >> 24
    // is x / n exactly for every x up to 255.5 n as long as n <= 256, and
    // x * m stays below 2^32.
    // Locals throughout: out may alias anything, this object included.
    const uint32_t reciprocal = ((uint32_t{1} << 24) + m_count - 1) / m_count;
    const uint16_t *__restrict sums = m_sums.get();
    uint8_t *__restrict mean = out;
    const uint64_t size = m_size;
    for (uint64_t i = 0; i < size; ++i) {
        mean[i] = static_cast<uint8_t>(((sums[i] + half) * reciprocal) >> 24);
    }
    return true;
}

void IpsMergeSums::MeanByHalfWords(uint8_t *out) const
{
    // x = sum + n / 2 is at most 255.5 n < 2^16. With s = ceil(log2 n) - 1
    // and m = 2^(16 + s) / n rounded up, m fits 16 bits and the high half of
    // x * m, shifted by s, is x / n exactly while 2^(16 + s) > 255.5 n^2,
    // which holds for n <= 128. 16-bit lanes are the widest vectors.
    const uint32_t count = m_count;
    const uint32_t shift = (32u - static_cast<uint32_t>(__builtin_clz(count - 1))) - 1u;
    const auto reciprocal = static_cast<uint16_t>(((uint32_t{1} << (16u + shift)) + count - 1) / count);
    const auto half = static_cast<uint16_t>(count / 2);
    const uint16_t *__restrict sums = m_sums.get();
    uint8_t *__restrict mean = out;
    const uint64_t size = m_size;
    for (uint64_t i = 0; i < size; ++i) {
        const auto x = static_cast<uint16_t>(sums[i] + half);
        const auto high = static_cast<uint16_t>((static_cast<uint32_t>(x) * reciprocal) >> 16);
        mean[i] = static_cast<uint8_t>(high >> shift);
    }
}

}  // namespace ImageEnhance
