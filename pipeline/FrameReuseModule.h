#pragma once

// Process-wide registry of data that consecutive captures share: history
// frames kept for temporal noise reduction (dropped a fixed time after they
// were saved) and the reference counts of extra buffer files that several
// stored requests use. Host components save and fetch frames and register
// shared buffers; the request store counts references when it loads and
// removes requests.
//
// Lock order: a buffer's own lock before m_mutex. m_mutex is never held
// while waiting for a buffer's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "image_enhance/Export.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace Ips {
class MsgQueue;
}

namespace yx {
// A processed frame of the image pipeline; its content belongs to the host
// components that save and fetch it, so it is opaque here.
class YxaIppFrame {
public:
    virtual ~YxaIppFrame() = default;
};
}  // namespace yx

class IPS_EXPORT FrameReuseModule {
public:
    static FrameReuseModule &GetInstance();

    virtual ~FrameReuseModule();
    FrameReuseModule(const FrameReuseModule &) = delete;
    FrameReuseModule &operator=(const FrameReuseModule &) = delete;

    // Saves a frame under its metadata key, replacing an earlier one, and
    // schedules the removal of whatever the key holds m_frameKeepTime later.
    bool SaveFrameForTnr(const std::string &metaInfo, std::shared_ptr<yx::YxaIppFrame> frame) EXCLUDES(m_mutex);
    std::shared_ptr<yx::YxaIppFrame> GetFrameByMeta(const std::string &metaInfo) EXCLUDES(m_mutex);
    void DeleteFrame(const std::string &metaInfo) EXCLUDES(m_mutex);

    // Registers a shared buffer under a key with reference count 0.
    bool SaveBufferId(const std::string &metaInfo, uint64_t bufferId) EXCLUDES(m_mutex);
    // 0 when the key is not registered.
    uint64_t GetBufferId(const std::string &metaInfo) EXCLUDES(m_mutex);

    // The count after the change; InitReference creates a missing count.
    uint16_t InitReference(uint64_t bufferId) EXCLUDES(m_mutex);
    // 0 when the buffer has no count.
    uint16_t AddReference(uint64_t bufferId) EXCLUDES(m_mutex);
    // 0 when the last reference is gone (or there was none): the file may go.
    uint16_t ReduceReference(uint64_t bufferId) EXCLUDES(m_mutex);

    // For tests: whether a count / a buffer lock entry exists.
    bool HasReference(uint64_t bufferId) EXCLUDES(m_mutex);
    size_t BufferLockCount() EXCLUDES(m_mutex);

private:
    // One buffer's lock with the number of threads that hold it or wait for
    // it; the entry goes when that number drops to 0.
    struct BufferLock {
        platform::Mutex mutex;
        uint32_t users = 0;
    };

    // Holds a use of a buffer's lock entry for its lifetime (not the lock).
    class BufferLockUse {
    public:
        BufferLockUse(FrameReuseModule &module, uint64_t bufferId);
        ~BufferLockUse();
        BufferLockUse(const BufferLockUse &) = delete;
        BufferLockUse &operator=(const BufferLockUse &) = delete;
        platform::Mutex &Mutex() { return m_entry.mutex; }

    private:
        FrameReuseModule &m_module;
        uint64_t m_bufferId;
        BufferLock &m_entry;
    };

    FrameReuseModule();

    BufferLock &AcquireBufferLock(uint64_t bufferId) EXCLUDES(m_mutex);
    void ReleaseBufferLock(uint64_t bufferId) EXCLUDES(m_mutex);

    platform::Mutex m_mutex;
    // Node-based, so an entry stays where it is while others come and go.
    std::unordered_map<uint64_t, BufferLock> m_bufferLocks GUARDED_BY(m_mutex);
    std::unordered_map<std::string, uint64_t> m_metaToBufferId GUARDED_BY(m_mutex);
    std::unordered_map<uint64_t, uint16_t> m_references GUARDED_BY(m_mutex);
    std::unordered_map<std::string, std::shared_ptr<yx::YxaIppFrame>> m_frames GUARDED_BY(m_mutex);
    std::shared_ptr<Ips::MsgQueue> m_msgQueue;
    uint64_t m_frameKeepTime = 600000000;
};
