#pragma once

// The host's camera buffer adapter: memory blocks that hold loaded stored
// files and raw data handed to other host components. A buffer is freed with
// its last reference. The live counters and the size cap are there so tests
// can see leaks and provoke allocation failures.

#include <cstdint>
#include <memory>
#include <string>

namespace YxCamera {

class ICameraBuffer {
public:
    virtual ~ICameraBuffer() = default;
    virtual void *GetVirtualAddress() = 0;
    virtual uint32_t GetBufferSize() = 0;
    // The device address of the block; the adapter maps memory one to one.
    virtual uint64_t GetPhyAddress() = 0;
};

class CameraBufferInterface {
public:
    // size bytes for each of count planes, aligned to CAMERA_BUFFER_ALIGNMENT.
    // The content is not cleared: callers fill what they use (a released
    // large block is kept for reuse, see PooledByteCount). Empty when size or count is 0, when the total
    // exceeds the size cap or 32 bits, or when memory runs out.
    static std::shared_ptr<ICameraBuffer> AllocCamBuffer(uint64_t size, uint32_t count, uint32_t format, uint64_t usage,
                                                         const std::string &tag);

    // Test API: the largest total an allocation may have (default and upper
    // bound UINT32_MAX, since sizes are reported in 32 bits).
    static void SetSizeLimit(uint64_t limit);
    static void ResetSizeLimit();
    // Buffers currently alive and their total bytes.
    static uint64_t LiveBufferCount();
    static uint64_t LiveByteCount();
    // Released blocks of 1 MiB and more are kept for reuse up to a capacity
    // (64 MiB by default); 0 turns the reuse off and frees what is kept.
    static void SetPoolCapacity(uint64_t bytes);
    static uint64_t PooledByteCount();
};

// Page alignment, as a device's camera buffers have.
constexpr uint64_t CAMERA_BUFFER_ALIGNMENT = 4096;

}  // namespace YxCamera
