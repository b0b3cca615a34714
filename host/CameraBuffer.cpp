#include "host/CameraBuffer.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/Log.h"

namespace YxCamera {
namespace {

std::atomic<uint64_t> g_sizeLimit{UINT32_MAX};
std::atomic<uint64_t> g_liveBuffers{0};
std::atomic<uint64_t> g_liveBytes{0};

class HeapCameraBuffer : public ICameraBuffer {
public:
    HeapCameraBuffer(void *memory, uint32_t size, const std::string &tag) : m_memory(memory), m_size(size), m_tag(tag)
    {
        g_liveBuffers.fetch_add(1, std::memory_order_relaxed);
        g_liveBytes.fetch_add(size, std::memory_order_relaxed);
    }

    ~HeapCameraBuffer() override
    {
        ::operator delete(m_memory, std::align_val_t(CAMERA_BUFFER_ALIGNMENT));
        g_liveBytes.fetch_sub(m_size, std::memory_order_relaxed);
        g_liveBuffers.fetch_sub(1, std::memory_order_relaxed);
    }

    HeapCameraBuffer(const HeapCameraBuffer &) = delete;
    HeapCameraBuffer &operator=(const HeapCameraBuffer &) = delete;

    void *GetVirtualAddress() override { return m_memory; }
    uint32_t GetBufferSize() override { return m_size; }
    uint64_t GetPhyAddress() override { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_memory)); }

private:
    void *m_memory;
    uint32_t m_size;
    std::string m_tag;  // who asked for the block, for leak hunting in a debugger
};

}  // namespace

std::shared_ptr<ICameraBuffer> CameraBufferInterface::AllocCamBuffer(uint64_t size, uint32_t count, uint32_t format,
                                                                     uint64_t usage, const std::string &tag)
{
    IPS_CHECK_RETURN_RET(size == 0 || count == 0, nullptr);
    const uint64_t limit = g_sizeLimit.load(std::memory_order_relaxed);
    if (size > limit / count) {
        IPS_LOGE("alloc %{public}s of %{public}lu x %{public}u bytes exceeds %{public}lu", tag.c_str(),
                 static_cast<unsigned long>(size), count, static_cast<unsigned long>(limit));
        return nullptr;
    }
    const uint64_t total = size * count;
    void *memory = ::operator new(total, std::align_val_t(CAMERA_BUFFER_ALIGNMENT), std::nothrow);
    if (memory == nullptr) {
        IPS_LOGE("alloc %{public}s of %{public}lu bytes failed", tag.c_str(), static_cast<unsigned long>(total));
        return nullptr;
    }
    std::memset(memory, 0, total);
    // Format and usage describe the block to the display side; plain memory
    // serves every combination the system asks for.
    IPS_LOGD("alloc %{public}s: %{public}lu bytes, format %{public}u, usage 0x%{public}lx", tag.c_str(),
             static_cast<unsigned long>(total), format, static_cast<unsigned long>(usage));
    auto *buffer = new (std::nothrow) HeapCameraBuffer(memory, static_cast<uint32_t>(total), tag);
    if (buffer == nullptr) {
        ::operator delete(memory, std::align_val_t(CAMERA_BUFFER_ALIGNMENT));
        return nullptr;
    }
    return std::shared_ptr<ICameraBuffer>(buffer);
}

void CameraBufferInterface::SetSizeLimit(uint64_t limit)
{
    g_sizeLimit.store(limit < UINT32_MAX ? limit : UINT32_MAX, std::memory_order_relaxed);
}

void CameraBufferInterface::ResetSizeLimit()
{
    g_sizeLimit.store(UINT32_MAX, std::memory_order_relaxed);
}

uint64_t CameraBufferInterface::LiveBufferCount()
{
    return g_liveBuffers.load(std::memory_order_relaxed);
}

uint64_t CameraBufferInterface::LiveByteCount()
{
    return g_liveBytes.load(std::memory_order_relaxed);
}

}  // namespace YxCamera
