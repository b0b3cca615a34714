/*
 * Runs a client's callback on a thread other than the caller's and holds the caller until it has
 * returned, which is why callback and record are passed as plain pointers. One lasting thread,
 * started by the first delivery, serves one delivery at a time. A delivery that finds it busy gets
 * a short-lived thread of its own. The claim, the handed pointers and the counts are all changed
 * under m_mutex.
 */
#include "host/ips-server/IpsResultThread.h"

#include "platform/Env.h"

namespace ImageEnhance {
namespace {

constexpr const char *THREAD_NAME = "ips result";

struct OneDelivery {
    const IpsResultCallback *callback;
    ImageEnhanceServerRet *ret;
};

void *RunOneDelivery(void *arg)
{
    auto *delivery = static_cast<OneDelivery *>(arg);
    (*delivery->callback)(*delivery->ret);
    return nullptr;
}

}  // namespace

IpsResultThread::~IpsResultThread()
{
    bool started = false;
    pthread_t thread{};
    {
        platform::MutexLock lock(m_mutex);
        m_quit = true;
        started = m_started;
        thread = m_thread;
        m_handed.NotifyAll();
    }
    // Joined outside the lock, since the loop needs m_mutex to wake and see m_quit.
    if (started) {
        pthread_join(thread, nullptr);
    }
}

bool IpsResultThread::Deliver(const IpsResultCallback &callback, ImageEnhanceServerRet &ret)
{
    bool claimed = false;
    bool start = false;
    {
        platform::MutexLock lock(m_mutex);
        // Only the caller that turns m_busy from false to true owns the thread; setting it again
        // below changes nothing for the others.
        claimed = !m_busy;
        m_busy = true;
        start = claimed && !m_started;
    }
    if (!claimed) {
        return DeliverOnOwnThread(callback, ret);
    }
    // Started outside the lock; m_busy keeps every other caller away meanwhile.
    pthread_t thread{};
    const bool running = !start || platform::Env::Default()->StartThread(THREAD_NAME, thread, Main, this) == 0;
    platform::MutexLock lock(m_mutex);
    if (start) {
        m_started = running;
        m_thread = thread;
    }
    // Gives the claim back; m_started is still false, so the next delivery tries to start the
    // thread again.
    if (!running) {
        m_busy = false;
        return false;
    }
    m_callback = &callback;
    m_ret = &ret;
    // The count, not m_busy: another caller may own the thread again before
    // this one wakes.
    const uint64_t mine = ++m_handedCount;
    m_handed.NotifyAll();
    // If this is delivery 3 and a later one has already raised the count to 4, the wait still
    // ends.
    while (m_deliveredCount < mine) {
        m_delivered.Wait(lock);
    }
    return true;
}

void *IpsResultThread::Main(void *self)
{
    static_cast<IpsResultThread *>(self)->Loop();
    return nullptr;
}

void IpsResultThread::Loop()
{
    platform::MutexLock lock(m_mutex);
    while (true) {
        while (m_callback == nullptr && !m_quit) {
            m_handed.Wait(lock);
        }
        // Reached with m_quit set; a delivery handed over before that still runs first.
        if (m_callback == nullptr) {
            return;
        }
        const IpsResultCallback *callback = m_callback;
        ImageEnhanceServerRet *ret = m_ret;
        // Cleared so that the next round waits instead of running the same callback again.
        m_callback = nullptr;
        m_ret = nullptr;
        // Unlocked while the callback runs, so a delivery made meanwhile, even from inside it, can
        // take the lock, find m_busy set and use its own thread.
        lock.Unlock();
        (*callback)(*ret);
        lock.Lock();
        m_busy = false;
        ++m_deliveredCount;
        m_delivered.NotifyAll();
    }
}

bool IpsResultThread::DeliverOnOwnThread(const IpsResultCallback &callback, ImageEnhanceServerRet &ret)
{
    OneDelivery delivery{&callback, &ret};
    pthread_t thread;
    if (platform::Env::Default()->StartThread(THREAD_NAME, thread, RunOneDelivery, &delivery) != 0) {
        return false;
    }
    // The thread reads delivery from this stack frame, so it must finish before the return.
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace ImageEnhance
