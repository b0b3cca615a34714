#pragma once

// What the baselines of the benchmarks share: page-aligned read buffers and
// the plain fread of a stored file's payload, as the request store's loader
// reads it (8-byte little-endian length, then the payload).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace bench {

constexpr size_t PAGE = 4096;

struct AlignedFree {
    void operator()(uint8_t *p) const { ::operator delete(p, std::align_val_t(PAGE)); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

inline AlignedBuffer AllocAligned(size_t size)
{
    auto *p = static_cast<uint8_t *>(::operator new(size, std::align_val_t(PAGE), std::nothrow));
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return AlignedBuffer(p);
}

// Reads the 8-byte length and then the payload to `dest`; `size`, when
// given, gets the payload length.
inline bool FreadStored(const std::string &path, uint8_t *dest, uint64_t capacity, uint64_t *size = nullptr)
{
    FILE *fp = std::fopen(path.c_str(), "r");
    if (fp == nullptr) {
        return false;
    }
    uint8_t length[8];
    bool ok = std::fread(length, 1, sizeof(length), fp) == sizeof(length);
    uint64_t n = 0;
    for (size_t i = 8; ok && i > 0; --i) {
        n = (n << 8) | length[i - 1];
    }
    ok = ok && n <= capacity && std::fread(dest, 1, n, fp) == n;
    std::fclose(fp);
    if (size != nullptr) {
        *size = n;
    }
    return ok;
}

}  // namespace bench
