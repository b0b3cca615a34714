#include "host/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <utility>

#include "platform/Log.h"

namespace Ips {

namespace {

constexpr size_t KERNEL_NAME_LENGTH = 15;

}  // namespace

struct Thread::StartArgs {
    Thread *self;
    std::string name;
    Priority priority;
};

Thread::~Thread()
{
    if (IsCurrentThread()) {
        // Destroyed by its own loop: nobody can join it any more.
        IPS_LOGE("thread destroyed from its own loop");
        platform::MutexLock life(m_lifeMutex);
        if (m_joinable) {
            pthread_detach(m_thread);
            m_joinable = false;
        }
        return;
    }
    Stop();
}

int32_t Thread::Start(const std::string &name, Priority priority)
{
    IPS_CHECK_RETURN_RET(IsCurrentThread(), -1);
    platform::MutexLock life(m_lifeMutex);
    {
        platform::MutexLock lock(m_mutex);
        if (m_running) {
            IPS_LOGE("thread %{public}s already running", name.c_str());
            return -1;
        }
    }
    // A loop that ended on its own (or was stopped from inside) is joined
    // before a new one begins.
    if (m_joinable) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
    std::unique_ptr<StartArgs> args(new (std::nothrow) StartArgs{this, name.substr(0, KERNEL_NAME_LENGTH), priority});
    IPS_CHECK_RETURN_RET(args == nullptr, -1);
    {
        platform::MutexLock lock(m_mutex);
        m_running = true;
        m_exitRequested = false;
        m_tid = 0;
        m_priority = priority;
    }
    if (pthread_create(&m_thread, nullptr, &Thread::Entry, args.get()) != 0) {
        IPS_LOGE("fail to create thread %{public}s", name.c_str());
        platform::MutexLock lock(m_mutex);
        m_running = false;
        return -1;
    }
    // The new thread owns the arguments from here on.
    (void)args.release();
    m_joinable = true;
    // Start returns once the thread carries its name and id, so that callers
    // (and tests) see a fully set-up thread.
    platform::MutexLock lock(m_mutex);
    while (m_tid == 0) {
        m_cond.Wait(lock);
    }
    return 0;
}

void Thread::Stop()
{
    if (IsCurrentThread()) {
        platform::MutexLock lock(m_mutex);
        m_exitRequested = true;
        return;
    }
    platform::MutexLock life(m_lifeMutex);
    {
        platform::MutexLock lock(m_mutex);
        m_exitRequested = true;
    }
    if (m_joinable) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
}

bool Thread::IsRunning() const
{
    platform::MutexLock lock(m_mutex);
    return m_running;
}

bool Thread::IsCurrentThread() const
{
    platform::MutexLock lock(m_mutex);
    return m_running && m_tid != 0 && pthread_equal(m_threadId, pthread_self()) != 0;
}

pid_t Thread::GetTid() const
{
    platform::MutexLock lock(m_mutex);
    return m_running ? m_tid : 0;
}

Thread::Priority Thread::GetPriority() const
{
    platform::MutexLock lock(m_mutex);
    return m_priority;
}

void *Thread::Entry(void *arg)
{
    std::unique_ptr<StartArgs> args(static_cast<StartArgs *>(arg));
    args->self->Run(args->name, args->priority);
    return nullptr;
}

void Thread::Run(const std::string &name, Priority priority)
{
    pthread_setname_np(pthread_self(), name.c_str());
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    // The priority is a wish: without the right to set it the thread runs
    // at the inherited one.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority);
    {
        platform::MutexLock lock(m_mutex);
        m_threadId = pthread_self();
        m_tid = tid;
        m_cond.NotifyAll();
    }
    while (true) {
        {
            platform::MutexLock lock(m_mutex);
            if (m_exitRequested) {
                break;
            }
        }
        if (!ThreadLoop()) {
            break;
        }
    }
    platform::MutexLock lock(m_mutex);
    m_running = false;
}

}  // namespace Ips
