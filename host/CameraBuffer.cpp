/*
 * Hands out page-aligned heap blocks as reference-counted buffers and recycles the large ones. An
 * allocation is checked against the size cap, rounded to a block size, served from the pool or
 * else from operator new, and wrapped in a buffer object whose destructor gives the block back to
 * the pool. The pool is guarded by its own mutex, while the cap and the live counters are separate
 * atomics. The rounded block size travels with the buffer, because the pool files blocks under it.
 */
#include "host/CameraBuffer.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>

#include "platform/Log.h"
#include "platform/Mutex.h"

namespace YxCamera {
namespace {

// Never above UINT32_MAX, which SetSizeLimit enforces; the narrowing of the total to 32 bits in
// AllocCamBuffer depends on it.
std::atomic<uint64_t> g_sizeLimit{UINT32_MAX};
std::atomic<uint64_t> g_liveBuffers{0};
std::atomic<uint64_t> g_liveBytes{0};

// Large blocks are kept for reuse when released, as a device's buffer
// manager keeps its buffers: loading one stored file after another then
// reuses memory whose pages are already mapped instead of faulting in a fresh
// mapping for every load. Sizes are rounded to a class so that loads of
// similar files share blocks.
constexpr uint64_t POOL_MIN_BLOCK = 1ULL << 20;
constexpr uint64_t POOL_SIZE_CLASS = 1ULL << 20;
constexpr uint64_t POOL_DEFAULT_CAPACITY = 64ULL << 20;

// Rounds totals of 1 MiB and more up to a whole MiB: 1,500,000 bytes become 2,097,152, and exactly
// 1 MiB stays as it is. The result is 64 bits wide because a total just under 4 GiB rounds up to
// 2^32.
uint64_t BlockSize(uint64_t total)
{
    if (total < POOL_MIN_BLOCK) {
        return total;
    }
    return (total + POOL_SIZE_CLASS - 1) / POOL_SIZE_CLASS * POOL_SIZE_CLASS;
}

// The alignment must be the one passed to operator new in AllocCamBuffer; a mismatched aligned
// delete is undefined behaviour.
void FreeBlock(void *memory)
{
    ::operator delete(memory, std::align_val_t(CAMERA_BUFFER_ALIGNMENT));
}

class BlockPool {
public:
    void *Take(uint64_t blockSize) EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        // Only an exact size matches, so a kept 4 MiB block does not serve a 2 MiB request. Sizes
        // below 1 MiB always miss, since Give never stores them.
        auto it = m_blocks.find(blockSize);
        if (it == m_blocks.end()) {
            return nullptr;
        }
        void *memory = it->second;
        m_blocks.erase(it);
        m_bytes -= blockSize;
        return memory;
    }

    // Keeps the block when it is large and there is room; frees it otherwise.
    void Give(void *memory, uint64_t blockSize) EXCLUDES(m_mutex)
    {
        if (blockSize >= POOL_MIN_BLOCK) {
            platform::MutexLock lock(m_mutex);
            if (m_bytes + blockSize <= m_capacity) {
                m_blocks.emplace(blockSize, memory);
                m_bytes += blockSize;
                return;
            }
        }
        FreeBlock(memory);
    }

    // Evicts the largest blocks first until the rest fits: with 1, 2 and 4 MiB kept, a capacity of
    // 3 MiB drops only the 4 MiB block.
    void SetCapacity(uint64_t capacity) EXCLUDES(m_mutex)
    {
        // Evicted blocks are collected here and freed after the lock is released, so other threads
        // do not wait on the deletes.
        std::multimap<uint64_t, void *> dropped;
        {
            platform::MutexLock lock(m_mutex);
            m_capacity = capacity;
            while (m_bytes > m_capacity && !m_blocks.empty()) {
                auto it = std::prev(m_blocks.end());
                m_bytes -= it->first;
                dropped.insert(*it);
                m_blocks.erase(it);
            }
        }
        for (auto &entry : dropped) {
            FreeBlock(entry.second);
        }
    }

    uint64_t Bytes() EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        return m_bytes;
    }

private:
    platform::Mutex m_mutex;
    std::multimap<uint64_t, void *> m_blocks GUARDED_BY(m_mutex);
    uint64_t m_bytes GUARDED_BY(m_mutex) = 0;
    uint64_t m_capacity GUARDED_BY(m_mutex) = POOL_DEFAULT_CAPACITY;
};

BlockPool &Pool()
{
    static BlockPool *pool = new BlockPool();  // never destroyed: buffers may be released during exit
    return *pool;
}

class HeapCameraBuffer : public ICameraBuffer {
public:
    HeapCameraBuffer(void *memory, uint32_t size, uint64_t blockSize, const std::string &tag)
        : m_memory(memory), m_size(size), m_blockSize(blockSize), m_tag(tag)
    {
        g_liveBuffers.fetch_add(1, std::memory_order_relaxed);
        // Counts the requested bytes, not the rounded block, so live and pooled byte counts are
        // different measures.
        g_liveBytes.fetch_add(size, std::memory_order_relaxed);
    }

    ~HeapCameraBuffer() override
    {
        Pool().Give(m_memory, m_blockSize);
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
    uint64_t m_blockSize;
    std::string m_tag;  // who asked for the block, for leak hunting in a debugger
};

}  // namespace

std::shared_ptr<ICameraBuffer> CameraBufferInterface::AllocCamBuffer(uint64_t size, uint32_t count, uint32_t format,
                                                                     uint64_t usage, const std::string &tag)
{
    IPS_CHECK_RETURN_RET(size == 0 || count == 0, nullptr);
    const uint64_t limit = g_sizeLimit.load(std::memory_order_relaxed);
    // Dividing avoids an overflow of size * count and is still exact: with limit 10 and count 3
    // the quotient is 3, so size 3 (9 bytes) passes and size 4 (12 bytes) is refused.
    if (size > limit / count) {
        IPS_LOGE("alloc %{public}s of %{public}lu x %{public}u bytes exceeds %{public}lu", tag.c_str(),
                 static_cast<unsigned long>(size), count, static_cast<unsigned long>(limit));
        return nullptr;
    }
    const uint64_t total = size * count;
    const uint64_t blockSize = BlockSize(total);
    void *memory = Pool().Take(blockSize);
    if (memory == nullptr) {
        memory = ::operator new(blockSize, std::align_val_t(CAMERA_BUFFER_ALIGNMENT), std::nothrow);
    }
    if (memory == nullptr) {
        IPS_LOGE("alloc %{public}s of %{public}lu bytes failed", tag.c_str(), static_cast<unsigned long>(total));
        return nullptr;
    }
    // Format and usage describe the block to the display side; plain memory
    // serves every combination the system asks for.
    IPS_LOGD("alloc %{public}s: %{public}lu bytes, format %{public}u, usage 0x%{public}lx", tag.c_str(),
             static_cast<unsigned long>(total), format, static_cast<unsigned long>(usage));
    auto *buffer = new (std::nothrow) HeapCameraBuffer(memory, static_cast<uint32_t>(total), blockSize, tag);
    if (buffer == nullptr) {
        // No buffer object owns the block yet, so it has to be handed back here.
        Pool().Give(memory, blockSize);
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

void CameraBufferInterface::SetPoolCapacity(uint64_t bytes)
{
    Pool().SetCapacity(bytes);
}

uint64_t CameraBufferInterface::PooledByteCount()
{
    return Pool().Bytes();
}

uint64_t CameraBufferInterface::LiveByteCount()
{
    return g_liveBytes.load(std::memory_order_relaxed);
}

}  // namespace YxCamera
