#pragma once

// What the tests look at in FrameReuseModule's tables: whether a buffer has a
// reference count, and how many buffer lock entries are in use. In the
// global namespace, as the installed header names it, which names no test
// namespace.

#include <cstddef>
#include <cstdint>

#include "image_enhance/FrameReuseModule.h"
#include "pipeline/FrameReuseModuleImpl.h"
#include "platform/Mutex.h"

class FrameReuseModulePeer {
public:
    static bool HasReference(FrameReuseModule &module, uint64_t bufferId)
    {
        platform::MutexLock lock(module.m_impl->m_mutex);
        return module.m_impl->m_references.count(bufferId) != 0;
    }

    static size_t BufferLockCount(FrameReuseModule &module)
    {
        platform::MutexLock lock(module.m_impl->m_mutex);
        return module.m_impl->m_bufferLocks.size();
    }
};
