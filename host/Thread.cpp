#include "host/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <utility>

#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace Ips {

namespace {

constexpr size_t KERNEL_NAME_LENGTH = 15;

}  // namespace

struct Thread::StartArgs {
    Thread *self;
    std::shared_ptr<State> state;
    std::string name;
    Priority priority;
};

Thread::Thread() : m_state(std::make_shared<State>()) {}

Thread::~Thread()
{
    if (IsCurrentThread()) {
        // Destroyed by its own loop: nobody can join it any more, and the
        // loop must not call into this object again once the round ends.
        IPS_LOGE("thread destroyed from its own loop");
        {
            platform::MutexLock lock(m_state->mutex);
            m_state->ownerGone = true;
            m_state->exitRequested = true;
        }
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
        platform::MutexLock lock(m_state->mutex);
        if (m_state->running) {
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
    std::string kernelName = name.substr(0, KERNEL_NAME_LENGTH);
    std::unique_ptr<StartArgs> args(new (std::nothrow) StartArgs{this, m_state, kernelName, priority});
    IPS_CHECK_RETURN_RET(args == nullptr, -1);
    {
        platform::MutexLock lock(m_state->mutex);
        m_state->running = true;
        m_state->exitRequested = false;
        m_state->tid = 0;
        m_state->priority = priority;
    }
    int error = platform::Env::Default()->StartThread(kernelName, m_thread, &Thread::Entry, args.get());
    if (error != 0) {
        IPS_LOGE("fail to create thread %{public}s, error %{public}d", name.c_str(), error);
        platform::MutexLock lock(m_state->mutex);
        m_state->running = false;
        return -1;
    }
    // The new thread owns the arguments from here on.
    (void)args.release();
    m_joinable = true;
    // Start returns once the thread carries its name and id, so that callers
    // (and tests) see a fully set-up thread.
    platform::MutexLock lock(m_state->mutex);
    while (m_state->tid == 0) {
        m_state->cond.Wait(lock);
    }
    return 0;
}

void Thread::Stop()
{
    if (IsCurrentThread()) {
        platform::MutexLock lock(m_state->mutex);
        m_state->exitRequested = true;
        return;
    }
    platform::MutexLock life(m_lifeMutex);
    {
        platform::MutexLock lock(m_state->mutex);
        m_state->exitRequested = true;
    }
    if (m_joinable) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
}

bool Thread::IsRunning() const
{
    platform::MutexLock lock(m_state->mutex);
    return m_state->running;
}

bool Thread::IsCurrentThread() const
{
    platform::MutexLock lock(m_state->mutex);
    return m_state->running && m_state->tid != 0 && pthread_equal(m_state->threadId, pthread_self()) != 0;
}

pid_t Thread::GetTid() const
{
    platform::MutexLock lock(m_state->mutex);
    return m_state->running ? m_state->tid : 0;
}

Thread::Priority Thread::GetPriority() const
{
    platform::MutexLock lock(m_state->mutex);
    return m_state->priority;
}

void *Thread::Entry(void *arg)
{
    std::unique_ptr<StartArgs> args(static_cast<StartArgs *>(arg));
    Run(args->self, args->state, args->name, args->priority);
    return nullptr;
}

void Thread::Run(Thread *self, const std::shared_ptr<State> &state, const std::string &name, Priority priority)
{
    pthread_setname_np(pthread_self(), name.c_str());
    platform::Trace::NameThread(name);
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    // The priority is a wish: without the right to set it the thread runs
    // at the inherited one.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority);
    {
        platform::MutexLock lock(state->mutex);
        state->threadId = pthread_self();
        state->tid = tid;
        state->cond.NotifyAll();
    }
    // Only the shared state is read between rounds: after a round in which
    // the owner was destroyed, `self` is gone.
    while (true) {
        {
            platform::MutexLock lock(state->mutex);
            if (state->exitRequested) {
                break;
            }
        }
        if (!self->ThreadLoop()) {
            break;
        }
    }
    platform::MutexLock lock(state->mutex);
    state->running = false;
}

}  // namespace Ips
