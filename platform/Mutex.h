#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace platform {

// std::mutex with the capability attribute, so that clang's -Wthread-safety
// can check every GUARDED_BY member of the system.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // Tells the analysis that the caller holds the lock (for callbacks that
    // the owner documents as "called with the lock held").
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

    std::mutex &Native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Scoped lock over Mutex. It can be released and taken again inside its
// scope, and it is what CondVar waits with.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : m_lock(mutex.Native()) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    void Unlock() RELEASE() { m_lock.unlock(); }
    void Lock() ACQUIRE() { m_lock.lock(); }

    std::unique_lock<std::mutex> &Native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

// Condition variable paired with MutexLock. Callers write their predicate
// loops in the open (while (!ready) cv.Wait(lock);) so that the analysis sees
// the guarded reads happen under the lock.
class CondVar {
public:
    void Wait(MutexLock &lock) { m_cond.wait(lock.Native()); }

    // Returns false on time-out.
    template <class Rep, class Period>
    bool WaitFor(MutexLock &lock, const std::chrono::duration<Rep, Period> &timeout)
    {
        return m_cond.wait_for(lock.Native(), timeout) == std::cv_status::no_timeout;
    }

    template <class Clock, class Duration>
    bool WaitUntil(MutexLock &lock, const std::chrono::time_point<Clock, Duration> &deadline)
    {
        return m_cond.wait_until(lock.Native(), deadline) == std::cv_status::no_timeout;
    }

    void NotifyOne() { m_cond.notify_one(); }
    void NotifyAll() { m_cond.notify_all(); }

private:
    std::condition_variable m_cond;
};

}  // namespace platform
