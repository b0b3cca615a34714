#include "host/ips-server/IpsMergeSums.h"

#include <new>

namespace ImageEnhance {
namespace {

// Up to this many frames the mean in 16-bit lanes needs no shift.
constexpr uint32_t UNSHIFTED_FRAMES = 16;

// Each loop takes its arrays as restrict pointers and a count and nothing in
// it varies but the index: that is what lets the compiler vectorise it.

void Store(uint16_t *__restrict sums, const uint8_t *__restrict in, uint64_t size)
{
    for (uint64_t i = 0; i < size; ++i) {
        sums[i] = in[i];
    }
}

void Accumulate(uint16_t *__restrict sums, const uint8_t *__restrict in, uint64_t size)
{
    for (uint64_t i = 0; i < size; ++i) {
        sums[i] = static_cast<uint16_t>(sums[i] + in[i]);
    }
}

void Narrow(uint8_t *__restrict out, const uint16_t *__restrict sums, uint64_t size)
{
    for (uint64_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(sums[i]);
    }
}

// The two means in 16-bit lanes, where the high half of x * m is one vector
// instruction. Kept out of line with their constants as 16-bit parameters:
// inlined, the optimiser sees that the computed constants fit 16 bits, drops
// the casts and multiplies in 32-bit lanes at a fraction of the speed.
__attribute__((noinline)) void MeanOfHalfWords(uint8_t *__restrict out, const uint16_t *__restrict sums, uint64_t size,
                                               uint16_t half, uint16_t reciprocal)
{
    for (uint64_t i = 0; i < size; ++i) {
        const auto x = static_cast<uint16_t>(sums[i] + half);
        out[i] = static_cast<uint8_t>((static_cast<uint32_t>(x) * reciprocal) >> 16);
    }
}

__attribute__((noinline)) void MeanOfShiftedHalfWords(uint8_t *__restrict out, const uint16_t *__restrict sums,
                                                      uint64_t size, uint16_t half, uint16_t reciprocal, uint16_t shift)
{
    for (uint64_t i = 0; i < size; ++i) {
        const auto x = static_cast<uint16_t>(sums[i] + half);
        const auto high = static_cast<uint16_t>((static_cast<uint32_t>(x) * reciprocal) >> 16);
        out[i] = static_cast<uint8_t>(high >> shift);
    }
}

// x = sum + n / 2 is at most 255.5 n < 2^16. With s = ceil(log2 n) - 1 and
// m = 2^(16 + s) / n rounded up, m fits 16 bits and the high half of x * m,
// shifted by s, is x / n exactly while 2^(16 + s) > 255.5 n^2, which holds
// for 2 <= n <= 128. Up to 16 frames m = 2^16 / n rounded up needs no shift:
// x * m / 2^16 exceeds x / n by less than 255.5 (n - 1) / 2^16 < 1 / n, so
// the high half is x / n exactly while n (n - 1) < 256.5.
void MeanByHalfWords(uint8_t *out, const uint16_t *sums, uint64_t size, uint32_t count)
{
    const auto half = static_cast<uint16_t>(count / 2);
    if (count <= UNSHIFTED_FRAMES) {
        const uint32_t reciprocal = ((uint32_t{1} << 16) + count - 1) / count;
        MeanOfHalfWords(out, sums, size, half, static_cast<uint16_t>(reciprocal));
        return;
    }
    const uint32_t shift = (32u - static_cast<uint32_t>(__builtin_clz(count - 1))) - 1u;
    const uint32_t reciprocal = ((uint32_t{1} << (16u + shift)) + count - 1) / count;
    MeanOfShiftedHalfWords(out, sums, size, half, static_cast<uint16_t>(reciprocal), static_cast<uint16_t>(shift));
}

// With m = 2^24 / n rounded up, (x * m) >> 24 is x / n exactly for every x
// up to 255.5 n as long as n <= 256, and x * m stays below 2^32.
void MeanByWords(uint8_t *__restrict out, const uint16_t *__restrict sums, uint64_t size, uint32_t count)
{
    const uint32_t reciprocal = ((uint32_t{1} << 24) + count - 1) / count;
    const uint32_t half = count / 2;
    for (uint64_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(((sums[i] + half) * reciprocal) >> 24);
    }
}

// Runs of more than 256 frames, the only ones with totals: a division each.
void MeanByDivision(uint8_t *__restrict out, const uint16_t *__restrict sums, const uint32_t *__restrict totals,
                    uint64_t size, uint32_t count)
{
    const uint32_t half = count / 2;
    for (uint64_t i = 0; i < size; ++i) {
        const uint32_t total = (totals != nullptr ? totals[i] : 0) + sums[i];
        out[i] = static_cast<uint8_t>((total + half) / count);
    }
}

}  // namespace

bool IpsMergeSums::Reset(uint64_t size)
{
    // A bridge's runs merge frames of one size: the sums are kept, instead of
    // faulting in fresh pages for every run. They need no zeroing: the first
    // frame is stored over them.
    if (m_sums == nullptr || m_size != size) {
        Release();
        m_sums.reset(new (std::nothrow) uint16_t[size]);
        if (m_sums == nullptr) {
            return false;
        }
        m_size = size;
    }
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
    if (m_sinceFold == 0) {
        Store(m_sums.get(), pixels, m_size);
    } else {
        Accumulate(m_sums.get(), pixels, m_size);
    }
    ++m_count;
    ++m_sinceFold;
}

bool IpsMergeSums::Fold()
{
    const bool first = m_totals == nullptr;
    if (first) {
        m_totals.reset(new (std::nothrow) uint32_t[m_size]);
        if (m_totals == nullptr) {
            return false;
        }
    }
    uint32_t *__restrict totals = m_totals.get();
    const uint16_t *__restrict sums = m_sums.get();
    const uint64_t size = m_size;
    for (uint64_t i = 0; i < size; ++i) {
        totals[i] = (first ? 0 : totals[i]) + sums[i];
    }
    m_sinceFold = 0;
    return true;
}

bool IpsMergeSums::Mean(uint8_t *out)
{
    if (m_count == 0 || m_foldFailed) {
        return false;
    }
    if (m_totals != nullptr || m_count > EXACT_RECIPROCAL_FRAMES) {
        MeanByDivision(out, m_sums.get(), m_totals.get(), m_size, m_count);
    } else if (m_count == 1) {
        Narrow(out, m_sums.get(), m_size);
    } else if (m_count <= HALF_WORD_RECIPROCAL_FRAMES) {
        MeanByHalfWords(out, m_sums.get(), m_size, m_count);
    } else {
        MeanByWords(out, m_sums.get(), m_size, m_count);
    }
    return true;
}

}  // namespace ImageEnhance
