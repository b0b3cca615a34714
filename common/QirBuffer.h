#pragma once

#include <cstdint>

// A block of bytes handed between the request generator, the frame parser and
// the IPS controller, which reads item buffers only through this interface.
class QirBuffer {
public:
    virtual ~QirBuffer() = default;
    // The first byte, or null when the buffer holds nothing.
    virtual void *GetAddr() = 0;
    virtual uint32_t GetSize() = 0;
};
