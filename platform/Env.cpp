/*
 * Holds the process-wide Env, a PosixEnv until Exchange installs another. Both methods take the
 * slot's mutex, and Default copies the shared pointer under it, so a concurrent swap cannot free
 * an Env a caller is using.
 */
#include "platform/Env.h"

#include <utility>

#include "platform/Mutex.h"
#include "platform/PosixEnv.h"

namespace platform {

namespace {

struct DefaultSlot {
    Mutex mutex;
    std::shared_ptr<Env> env GUARDED_BY(mutex) = std::make_shared<PosixEnv>();
};

DefaultSlot &Slot()
{
    static auto *slot = new DefaultSlot();  // never destroyed: threads that outlive main still ask it
    return *slot;
}

}  // namespace

std::shared_ptr<Env> Env::Default()
{
    DefaultSlot &slot = Slot();
    MutexLock lock(slot.mutex);
    return slot.env;
}

std::shared_ptr<Env> Env::Exchange(std::shared_ptr<Env> env)
{
    DefaultSlot &slot = Slot();
    MutexLock lock(slot.mutex);
    std::swap(slot.env, env);
    return env;
}

}  // namespace platform
