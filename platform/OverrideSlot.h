#pragma once

#include <utility>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {

// The replacement function of one platform seam: empty means the real call.
// Seams keep theirs in a slot that is never destroyed, since threads that
// outlive main may still ask it.
template <class Func>
class OverrideSlot {
public:
    Func Get() EXCLUDES(m_mutex)
    {
        MutexLock lock(m_mutex);
        return m_func;
    }
    void Set(Func func) EXCLUDES(m_mutex)
    {
        MutexLock lock(m_mutex);
        m_func = std::move(func);
    }

private:
    Mutex m_mutex;
    Func m_func GUARDED_BY(m_mutex);
};

}  // namespace platform
