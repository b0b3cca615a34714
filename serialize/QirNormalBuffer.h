#pragma once

// A QirBuffer that owns one heap block; the frame parser hands out the blocks
// it reads and inflates in these.

#include <cstdint>

#include "common/QirBuffer.h"

class QirNormalBuffer : public QirBuffer {
public:
    // Allocates exactly `size` bytes with the C allocator; the size field
    // keeps the low 32 bits. 0 bytes, or a failed allocation, leaves the
    // address null.
    explicit QirNormalBuffer(uint64_t size);
    ~QirNormalBuffer() override;
    QirNormalBuffer(const QirNormalBuffer &) = delete;
    QirNormalBuffer &operator=(const QirNormalBuffer &) = delete;

    void *GetAddr() override { return m_addr; }
    uint32_t GetSize() override { return m_size; }
    void SetSize(uint32_t size) { m_size = size; }

private:
    void *m_addr = nullptr;
    uint32_t m_size = 0;
};
