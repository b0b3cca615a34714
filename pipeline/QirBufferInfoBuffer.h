#pragma once

// A loaded extra buffer of the request store seen as a QirBuffer; it keeps
// the loaded record, and with it the memory, alive as long as it lives.

#include <cstdint>
#include <memory>
#include <utility>

#include "common/QirBuffer.h"

struct BufferInfo;

class QirBufferInfoBuffer : public QirBuffer {
public:
    explicit QirBufferInfoBuffer(std::shared_ptr<BufferInfo> info) : m_info(std::move(info)) {}
    ~QirBufferInfoBuffer() override = default;

    void *GetAddr() override;
    // The payload length truncated to 32 bits.
    uint32_t GetSize() override;

private:
    std::shared_ptr<BufferInfo> m_info;
};
