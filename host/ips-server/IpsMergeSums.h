#pragma once

// The running per-byte sums of a bridge's run and their rounded mean, for
// IpsBridge. Frames go into 16-bit sums (the first frame after a reset or a
// fold is stored, the others added), loops the compiler turns into wide
// vector code; every 257 frames, before a 16-bit sum could overflow, the sums
// are folded into 32-bit totals. The mean multiplies by a reciprocal and
// shifts; it divides only in runs of more than 256 frames.

#include <cstdint>
#include <memory>

namespace ImageEnhance {

class IpsMergeSums {
public:
    // Sums of size bytes for a new run, reusing those of the last run when
    // the size is the same; false when they cannot be allocated.
    bool Reset(uint64_t size);
    // Frees the sums.
    void Release();
    // Adds one frame of the reset size.
    void Add(const uint8_t *pixels);
    uint32_t Count() const { return m_count; }
    // The per-byte mean of the frames added, rounded to nearest, into out
    // (the reset size); false when nothing was added or a fold could not
    // allocate the totals.
    bool Mean(uint8_t *out);

private:
    // 255 * 257 is the largest 16-bit sum.
    static constexpr uint32_t FRAMES_PER_FOLD = 257;
    // Up to this many frames the mean needs no division.
    static constexpr uint32_t EXACT_RECIPROCAL_FRAMES = 256;
    // Up to this many frames the mean is done in 16-bit lanes.
    static constexpr uint32_t HALF_WORD_RECIPROCAL_FRAMES = 128;

    // Moves the 16-bit sums into the 32-bit totals; false when they cannot be allocated.
    bool Fold();

    uint64_t m_size = 0;
    uint32_t m_count = 0;
    // Frames in the 16-bit sums; 0 means they hold nothing of the run yet.
    uint32_t m_sinceFold = 0;
    std::unique_ptr<uint16_t[]> m_sums;
    // Allocated at the first fold only: most runs never need them.
    std::unique_ptr<uint32_t[]> m_totals;
    bool m_foldFailed = false;
};

}  // namespace ImageEnhance
