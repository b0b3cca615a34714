/*
 * Holds three tables under one mutex: frames by metadata key, buffer ids by key, and reference
 * counts by buffer id. A saved frame is dropped later by a task on the module's own queue, which
 * calls DeleteFrame. InitReference, AddReference and ReduceReference take two locks, first the
 * buffer's own and then m_mutex for the table. BufferLockUse takes m_mutex itself when it is built
 * and destroyed, so it must be declared before both locks and outlive them.
 */
#include "image_enhance/FrameReuseModule.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "host/GeneralMsgHandler.h"
#include "host/MsgQueue.h"
#include "pipeline/FrameReuseModuleImpl.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace {
constexpr int32_t FRAME_REUSE_QUEUE_PRIORITY = 6;
}  // namespace

FrameReuseModule &FrameReuseModule::GetInstance()
{
    // Never destroyed: runs and its own removal queue may still reach it while
    // the process exits.
    static FrameReuseModule *instance = new FrameReuseModule();
    // A local static is initialized once even when several threads make the first call together.
    return *instance;
}

FrameReuseModule::FrameReuseModule() : m_impl(std::make_unique<Impl>())
{
    // A failed start is only logged, because the tables work without the queue; what depends on it
    // is the timed removal of frames.
    if (m_impl->m_msgQueue->Start("FrameReuseModule", FRAME_REUSE_QUEUE_PRIORITY) != 0) {
        IPS_LOGE("start FrameReuseModule queue failed");
    }
}

// GetInstance leaves its instance undeleted, so an ordinary process exit doesn't run this.
FrameReuseModule::~FrameReuseModule()
{
    IPS_LOGE("enter");
    // The queue goes first: its removal tasks reach into the tables.
    if (m_impl->m_msgQueue != nullptr) {
        m_impl->m_msgQueue->Stop();
        m_impl->m_msgQueue.reset();
    }
}

bool FrameReuseModule::SaveFrameForTnr(const std::string &metaInfo, std::shared_ptr<yx::YxaIppFrame> frame)
{
    if (metaInfo.empty()) {
        IPS_LOGE("save Frame failed, metaInfo is empty");
        return false;
    }
    // Declared before the lock so that a replaced frame is released after it.
    std::shared_ptr<yx::YxaIppFrame> replaced;
    platform::MutexLock lock(m_impl->m_mutex);
    // Read before frame is moved into the slot, after which it would be null.
    const bool exists = frame != nullptr;
    // Creates an empty slot for a new key. A null frame is accepted and stored, and GetFrameByMeta
    // then answers as if the key were absent.
    std::shared_ptr<yx::YxaIppFrame> &slot = m_impl->m_frames[metaInfo];
    replaced = std::move(slot);
    slot = std::move(frame);
    IPS_LOGI("saveFrameForTnr success, metaInfo = %{public}s, frame exists = %{public}d", metaInfo.c_str(),
             exists ? 1 : 0);
    std::string key = metaInfo;
    // The task holds its own copy of the key, since the caller's string may be gone when it runs.
    // It carries no frame, so it doesn't prolong the frame's life.
    auto handler = std::make_shared<Ips::GeneralMsgHandler>([this, key]() { DeleteFrame(key); }, "");
    // When queueing fails the save still counts as done: the frame stays until the key is saved
    // again or DeleteFrame is called.
    if (m_impl->m_msgQueue == nullptr || m_impl->m_msgQueue->QueueMsg(handler, m_impl->m_frameKeepTime, 0) != 0) {
        IPS_LOGE("queue removal of frame failed, metaInfo = %{public}s", metaInfo.c_str());
    }
    return true;
}

std::shared_ptr<yx::YxaIppFrame> FrameReuseModule::GetFrameByMeta(const std::string &metaInfo)
{
    platform::MutexLock lock(m_impl->m_mutex);
    std::shared_ptr<yx::YxaIppFrame> frame;
    auto it = m_impl->m_frames.find(metaInfo);
    if (it != m_impl->m_frames.end()) {
        // Copies the shared pointer under the lock, so the caller's frame survives a removal that
        // runs right afterwards.
        frame = it->second;
    }
    IPS_LOGI("metaInfo = %{public}s, historyFrame exists = %{public}d", metaInfo.c_str(), frame != nullptr ? 1 : 0);
    return frame;
}

void FrameReuseModule::DeleteFrame(const std::string &metaInfo)
{
    std::shared_ptr<yx::YxaIppFrame> dropped;
    {
        platform::MutexLock lock(m_impl->m_mutex);
        auto it = m_impl->m_frames.find(metaInfo);
        // A missing key is normal here, for instance when the frame was already deleted before its
        // timed removal came.
        if (it != m_impl->m_frames.end()) {
            // Released after the lock: a frame's destructor is the host's code.
            dropped = std::move(it->second);
            m_impl->m_frames.erase(it);
        }
        IPS_LOGI("end deleteFrame metaInfo = %{public}s", metaInfo.c_str());
    }
}

bool FrameReuseModule::SaveBufferId(const std::string &metaInfo, uint64_t bufferId)
{
    // Id 0 is refused because GetBufferId returns 0 for an unknown key, so a stored 0 could not be
    // told apart.
    if (bufferId == 0 || metaInfo.empty()) {
        IPS_LOGE("save failed, metaInfo = %{public}s, bufferId = %{public}lu", metaInfo.c_str(), bufferId);
        return false;
    }
    platform::MutexLock lock(m_impl->m_mutex);
    m_impl->m_references[bufferId] = 0;
    m_impl->m_metaToBufferId[metaInfo] = bufferId;
    IPS_LOGI("saveBufferbufferId success, metaInfo = %{public}s, bufferId = %{public}lu", metaInfo.c_str(), bufferId);
    return true;
}

uint64_t FrameReuseModule::GetBufferId(const std::string &metaInfo)
{
    platform::MutexLock lock(m_impl->m_mutex);
    auto it = m_impl->m_metaToBufferId.find(metaInfo);
    if (it == m_impl->m_metaToBufferId.end()) {
        return 0;
    }
    IPS_LOGI("GetBufferId success bufferId = %{public}lu, metaInfo[%{public}s]", it->second, metaInfo.c_str());
    return it->second;
}

FrameReuseModule::Impl::BufferLock &FrameReuseModule::Impl::AcquireBufferLock(uint64_t bufferId)
{
    platform::MutexLock lock(m_mutex);
    // Makes the entry on first use with users at 0. The reference stays valid after m_mutex is
    // released, because a counted user keeps ReleaseBufferLock from erasing the entry.
    BufferLock &entry = m_bufferLocks[bufferId];
    ++entry.users;
    return entry;
}

void FrameReuseModule::Impl::ReleaseBufferLock(uint64_t bufferId)
{
    platform::MutexLock lock(m_mutex);
    auto it = m_bufferLocks.find(bufferId);
    if (it == m_bufferLocks.end()) {
        return;
    }
    // Nobody holds or waits for the lock once its users reach 0: a thread
    // that wants it later makes a new entry under m_mutex.
    if (--it->second.users == 0) {
        m_bufferLocks.erase(it);
    }
}

// Counts the thread before it tries to lock, so one that is still waiting also keeps the mutex
// alive.
FrameReuseModule::Impl::BufferLockUse::BufferLockUse(Impl &module, uint64_t bufferId)
    : m_module(module), m_bufferId(bufferId), m_entry(module.AcquireBufferLock(bufferId))
{
}

// Must run after the buffer's mutex is unlocked, since the release may destroy that mutex.
// Declaring the use before its MutexLock ensures this, as locals are destroyed in reverse order.
FrameReuseModule::Impl::BufferLockUse::~BufferLockUse()
{
    m_module.ReleaseBufferLock(m_bufferId);
}

uint16_t FrameReuseModule::InitReference(uint64_t bufferId)
{
    if (bufferId == 0) {
        IPS_LOGE("InitReference failed");
        return 0;
    }
    Impl::BufferLockUse use(*m_impl, bufferId);
    platform::MutexLock bufferLock(use.Mutex());
    uint16_t count = 0;
    {
        platform::MutexLock lock(m_impl->m_mutex);
        auto it = m_impl->m_references.find(bufferId);
        if (it != m_impl->m_references.end()) {
            // A buffer registered by SaveBufferId has count 0 and becomes 1 here, the same result
            // as for one without a count.
            count = ++it->second;
        } else {
            m_impl->m_references[bufferId] = 1;
            count = 1;
        }
    }
    IPS_LOGI("InitReference success, bufferId = %{public}lu, count = %{public}d", bufferId, count);
    return count;
}

uint16_t FrameReuseModule::AddReference(uint64_t bufferId)
{
    Impl::BufferLockUse use(*m_impl, bufferId);
    platform::MutexLock bufferLock(use.Mutex());
    uint16_t count = 0;
    {
        platform::MutexLock lock(m_impl->m_mutex);
        auto it = m_impl->m_references.find(bufferId);
        // Unlike InitReference, this doesn't create a count: a buffer that was never registered,
        // or whose last reference is gone, stays unknown.
        if (it == m_impl->m_references.end()) {
            IPS_LOGE("addReference failed, bufferId[%{public}lu] unexists ", bufferId);
            return 0;
        }
        count = ++it->second;
    }
    IPS_LOGI("add File Reference success, bufferId = %{public}lu, count = %{public}d", bufferId, count);
    return count;
}

uint16_t FrameReuseModule::ReduceReference(uint64_t bufferId)
{
    uint16_t count = 0;
    {
        Impl::BufferLockUse use(*m_impl, bufferId);
        platform::MutexLock bufferLock(use.Mutex());
        // Declared last, so it is released first; the destructor of use locks m_mutex again and
        // would otherwise block on its own thread.
        platform::MutexLock lock(m_impl->m_mutex);
        auto it = m_impl->m_references.find(bufferId);
        // The test for a positive count keeps the unsigned value from wrapping to 65535 when a
        // registered buffer was never referenced.
        if (it != m_impl->m_references.end() && it->second > 0) {
            count = --it->second;
        }
        // Count 2 becomes 1 and the entry stays; count 1 becomes 0 and the entry is erased. An
        // entry already at 0 is erased too, and a missing one just returns 0.
        if (count == 0 && it != m_impl->m_references.end()) {
            m_impl->m_references.erase(it);
        }
    }
    IPS_LOGI("do ReduceReference success, bufferId = %{public}lu, count = %{public}d", bufferId, count);
    return count;
}
