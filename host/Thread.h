#pragma once

#include <sys/types.h>

#include <pthread.h>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"

namespace Ips {

// A looping thread of the host: ThreadLoop() runs again and again on its own
// OS thread while it returns true. Owners stop their loop (make ThreadLoop
// return false or wake it) and call Stop() before they are destroyed, since
// ThreadLoop belongs to the derived object. An owner destroyed from inside
// its own ThreadLoop (a queue deleted by one of its handlers) is tolerated:
// the loop ends after that round without touching the object again.
class Thread {
public:
    // Applied to the OS thread as a nice value when the system allows it.
    using Priority = int32_t;

    Thread();
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // 0 once the thread runs with its name set; -1 when it already runs, when
    // called from the thread itself, or when no thread could be created. The
    // name is cut to the kernel's 15 characters.
    int32_t Start(const std::string &name, Priority priority) EXCLUDES(m_lifeMutex);
    // Returns once the loop has ended. Called from inside ThreadLoop it only
    // asks the loop to end after the current round; the next Start or Stop
    // from another thread joins it.
    void Stop() EXCLUDES(m_lifeMutex);

    bool IsRunning() const;
    bool IsCurrentThread() const;
    // Linux thread id of the running thread, 0 when none runs.
    pid_t GetTid() const;
    Priority GetPriority() const;

protected:
    virtual bool ThreadLoop() = 0;

private:
    // What the OS thread reads and writes. It is shared with the thread, so
    // that a loop whose owner was destroyed under it still finds it.
    struct State {
        platform::Mutex mutex;
        platform::CondVar cond;
        pthread_t threadId GUARDED_BY(mutex){};
        bool running GUARDED_BY(mutex) = false;
        bool exitRequested GUARDED_BY(mutex) = false;
        // Set by the destructor when it runs on the loop's own thread.
        bool ownerGone GUARDED_BY(mutex) = false;
        pid_t tid GUARDED_BY(mutex) = 0;
        Priority priority GUARDED_BY(mutex) = 0;
    };
    struct StartArgs;
    static void *Entry(void *arg);
    static void Run(Thread *self, const std::shared_ptr<State> &state, const std::string &name, Priority priority);

    const std::shared_ptr<State> m_state;
    // Owned by whoever is inside Start/Stop; m_lifeMutex serialises them.
    platform::Mutex m_lifeMutex;
    pthread_t m_thread GUARDED_BY(m_lifeMutex){};
    bool m_joinable GUARDED_BY(m_lifeMutex) = false;
};

}  // namespace Ips
