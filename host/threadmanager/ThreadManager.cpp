/*
 * Runs queued tasks on worker threads, one at a time and in submission order. SubmitTask appends
 * to a queue; an idle worker takes the front task, marks the manager busy and runs it without the
 * lock. One condition variable serves start-up, new work, idleness and stopping, so each change
 * wakes all waiters, which recheck their own condition.
 */
#include "host/threadmanager/ThreadManager.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "host/threadmanager/TaskHandlerBase.h"
#include "platform/Env.h"

namespace threadmanager {

ThreadManager::ThreadManager()
{
    const std::shared_ptr<platform::Env> env = platform::Env::Default();
    for (int i = 0; i < WORKER_COUNT; ++i) {
        pthread_t thread{};
        if (env->StartThread(WORKER_THREAD, thread, &ThreadManager::Entry, this) == 0) {
            m_threads.push_back(thread);
        }
    }
    // The ids are known before anyone can ask for them.
    platform::MutexLock lock(m_mutex);
    // Counts only threads that really started, so a failed start cannot leave this waiting
    // forever.
    while (m_tids.size() < m_threads.size()) {
        m_cond.Wait(lock);
    }
}

ThreadManager::~ThreadManager()
{
    {
        platform::MutexLock lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
        m_cond.NotifyAll();
    }
    // Joined without the lock, which a worker needs to clear m_busy and see m_stopping.
    for (pthread_t thread : m_threads) {
        pthread_join(thread, nullptr);
    }
}

int32_t ThreadManager::SubmitTask(std::shared_ptr<TaskHandlerBase> task)
{
    if (task == nullptr) {
        return -1;
    }
    platform::MutexLock lock(m_mutex);
    // Without a worker an accepted task would never run.
    if (m_stopping || m_threads.empty()) {
        return -1;
    }
    m_tasks.push_back(std::move(task));
    m_cond.NotifyAll();
    return 0;
}

int32_t ThreadManager::WaitIdle(uint32_t timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::MutexLock lock(m_mutex);
    while (m_busy || !m_tasks.empty()) {
        // The state is read again at the deadline, so work finishing just then still gives 0.
        if (!m_cond.WaitUntil(lock, deadline) && std::chrono::steady_clock::now() >= deadline) {
            return (m_busy || !m_tasks.empty()) ? -1 : 0;
        }
    }
    return 0;
}

std::vector<int> ThreadManager::GetThreadIds()
{
    platform::MutexLock lock(m_mutex);
    return m_tids;
}

void *ThreadManager::Entry(void *arg)
{
    static_cast<ThreadManager *>(arg)->WorkerLoop();
    return nullptr;
}

void ThreadManager::WorkerLoop()
{
    // Thread id 12345 gives "qire.tm.345", within Linux's 15-character limit.
    std::string name = "qire.tm." + std::to_string(syscall(SYS_gettid) % 1000);
    pthread_setname_np(pthread_self(), name.c_str());
    {
        platform::MutexLock lock(m_mutex);
        m_tids.push_back(static_cast<int>(syscall(SYS_gettid)));
        m_cond.NotifyAll();
    }
    while (true) {
        std::shared_ptr<TaskHandlerBase> task;
        {
            platform::MutexLock lock(m_mutex);
            // A free worker also waits while the other is busy; this keeps tasks from overlapping.
            while (!m_stopping && (m_busy || m_tasks.empty())) {
                m_cond.Wait(lock);
            }
            if (m_stopping) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
        }
        task->HandleTask();
        // Released before m_busy clears, so WaitIdle cannot return 0 while the worker still holds
        // the task.
        task.reset();
        platform::MutexLock lock(m_mutex);
        m_busy = false;
        m_cond.NotifyAll();
    }
}

}  // namespace threadmanager

extern "C" __attribute__((visibility("default"))) IThreadManager *GetThreadManger()
{
    // Built on the first call, which therefore starts the workers.
    static threadmanager::ThreadManager manager;
    return &manager;
}
