#pragma once

#include <sys/types.h>

#include <pthread.h>
#include <cstdint>
#include <string>

#include "platform/Mutex.h"

namespace Ips {

// A looping thread of the host: ThreadLoop() runs again and again on its own
// OS thread while it returns true. Owners stop their loop (make ThreadLoop
// return false or wake it) and call Stop() before they are destroyed, since
// ThreadLoop belongs to the derived object.
class Thread {
public:
    // Applied to the OS thread as a nice value when the system allows it.
    using Priority = int32_t;

    Thread() = default;
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // 0 once the thread runs with its name set; -1 when it already runs, when
    // called from the thread itself, or when no thread could be created. The
    // name is cut to the kernel's 15 characters.
    int32_t Start(const std::string &name, Priority priority) EXCLUDES(m_mutex);
    // Returns once the loop has ended. Called from inside ThreadLoop it only
    // asks the loop to end after the current round; the next Start or Stop
    // from another thread joins it.
    void Stop() EXCLUDES(m_mutex);

    bool IsRunning() const EXCLUDES(m_mutex);
    bool IsCurrentThread() const EXCLUDES(m_mutex);
    // Linux thread id of the running thread, 0 when none runs.
    pid_t GetTid() const EXCLUDES(m_mutex);
    Priority GetPriority() const EXCLUDES(m_mutex);

protected:
    virtual bool ThreadLoop() = 0;

private:
    struct StartArgs;
    static void *Entry(void *arg);
    void Run(const std::string &name, Priority priority) EXCLUDES(m_mutex);

    mutable platform::Mutex m_mutex;
    platform::CondVar m_cond;
    // Owned by whoever is inside Start/Stop; m_lifeMutex serialises them.
    platform::Mutex m_lifeMutex ACQUIRED_BEFORE(m_mutex);
    pthread_t m_thread GUARDED_BY(m_lifeMutex){};
    bool m_joinable GUARDED_BY(m_lifeMutex) = false;
    pthread_t m_threadId GUARDED_BY(m_mutex){};
    bool m_running GUARDED_BY(m_mutex) = false;
    bool m_exitRequested GUARDED_BY(m_mutex) = false;
    pid_t m_tid GUARDED_BY(m_mutex) = 0;
    Priority m_priority GUARDED_BY(m_mutex) = 0;
};

}  // namespace Ips
