#pragma once

// The locks and tables of FrameReuseModule, kept out of the installed header.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/MsgQueue.h"
#include "image_enhance/FrameReuseModule.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

// Lock order: a buffer's own lock before m_mutex. m_mutex is never held
// while waiting for a buffer's lock.
struct FrameReuseModule::Impl {
    // One buffer's lock with the number of threads that hold it or wait for
    // it; the entry goes when that number drops to 0.
    struct BufferLock {
        platform::Mutex mutex;
        uint32_t users = 0;
    };

    // Holds a use of a buffer's lock entry for its lifetime (not the lock).
    class BufferLockUse {
    public:
        BufferLockUse(Impl &module, uint64_t bufferId);
        ~BufferLockUse();
        BufferLockUse(const BufferLockUse &) = delete;
        BufferLockUse &operator=(const BufferLockUse &) = delete;
        platform::Mutex &Mutex() { return m_entry.mutex; }

    private:
        Impl &m_module;
        uint64_t m_bufferId;
        BufferLock &m_entry;
    };

    BufferLock &AcquireBufferLock(uint64_t bufferId) EXCLUDES(m_mutex);
    void ReleaseBufferLock(uint64_t bufferId) EXCLUDES(m_mutex);

    platform::Mutex m_mutex;
    // Node-based, so an entry stays where it is while others come and go.
    std::unordered_map<uint64_t, BufferLock> m_bufferLocks GUARDED_BY(m_mutex);
    std::unordered_map<std::string, uint64_t> m_metaToBufferId GUARDED_BY(m_mutex);
    std::unordered_map<uint64_t, uint16_t> m_references GUARDED_BY(m_mutex);
    std::unordered_map<std::string, std::shared_ptr<yx::YxaIppFrame>> m_frames GUARDED_BY(m_mutex);
    std::shared_ptr<Ips::MsgQueue> m_msgQueue = std::make_shared<Ips::MsgQueue>();
    uint64_t m_frameKeepTime = 600000000;
};
