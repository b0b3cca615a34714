/*
 * Creates POSIX threads after asking an optional process-wide hook, which Create reads and
 * SetOverride replaces under one mutex.
 */
#include "host/ThreadCreator.h"

#include <utility>

#include "platform/Mutex.h"

namespace Ips {

namespace {

struct OverrideState {
    platform::Mutex mutex;
    ThreadCreator::RefuseFunc refuse GUARDED_BY(mutex);
};

OverrideState &State()
{
    static OverrideState *state = new OverrideState();  // never destroyed: threads start until exit
    return *state;
}

}  // namespace

int ThreadCreator::Create(const std::string &name, pthread_t &thread, void *(*entry)(void *), void *arg)
{
    RefuseFunc refuse;
    {
        OverrideState &state = State();
        platform::MutexLock lock(state.mutex);
        // Copied so that the hook runs without the mutex held and may itself call SetOverride
        // without a deadlock.
        refuse = state.refuse;
    }
    // A hook result of 0 falls through to pthread_create.
    if (refuse) {
        int error = refuse(name);
        if (error != 0) {
            return error;
        }
    }
    return pthread_create(&thread, nullptr, entry, arg);
}

void ThreadCreator::SetOverride(RefuseFunc refuse)
{
    OverrideState &state = State();
    platform::MutexLock lock(state.mutex);
    state.refuse = std::move(refuse);
}

}  // namespace Ips
