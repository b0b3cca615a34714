#pragma once

// A QirBuffer that owns one heap block; the frame parser hands out the blocks
// it reads and inflates in these.

#include <cstdint>

#include "common/QirBuffer.h"

class QirNormalBuffer : public QirBuffer {
public:
    // Allocates exactly `size` bytes with the C allocator. 0 bytes, or a
    // failed allocation, leaves the address null. The size is as wide as
    // GetSize: a larger block is refused where its length is read.
    explicit QirNormalBuffer(uint32_t size);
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
