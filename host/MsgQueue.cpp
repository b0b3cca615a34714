#include "host/MsgQueue.h"

#include "platform/Log.h"

namespace Ips {

namespace {

// Longer delays are cut to about 73 years so that the due time cannot
// overflow the clock.
constexpr uint64_t MAX_DELAY_NS = 1ULL << 61;

}  // namespace

MsgQueue::MsgQueue() : MsgQueue(&Clock::now) {}

MsgQueue::MsgQueue(NowFunc now) : m_now(now != nullptr ? now : &Clock::now), m_worker(*this) {}

MsgQueue::~MsgQueue()
{
    Stop();
}

int32_t MsgQueue::Start(const std::string &name, Thread::Priority priority)
{
    IPS_CHECK_RETURN_RET(m_worker.IsCurrentThread(), -1);
    platform::MutexLock life(m_lifeMutex);
    {
        platform::MutexLock lock(m_mutex);
        if (m_accepting) {
            IPS_LOGE("MsgQueue %{public}s already started", name.c_str());
            return -1;
        }
    }
    // A thread that was told to stop from inside a handler may still be
    // finishing it; it ends before the new one begins.
    m_worker.Stop();
    {
        platform::MutexLock lock(m_mutex);
        m_stopping = false;
        m_accepting = true;
    }
    if (m_worker.Start(name, priority) != 0) {
        IPS_LOGE("fail to start MsgQueue %{public}s", name.c_str());
        Table dropped = CloseTable();
        return -1;
    }
    return 0;
}

int32_t MsgQueue::QueueMsg(std::shared_ptr<IMsgHandler> handler, uint64_t delayNs, uint32_t priority)
{
    (void)priority;
    IPS_CHECK_RETURN_RET(handler == nullptr, -1);
    if (delayNs > MAX_DELAY_NS) {
        delayNs = MAX_DELAY_NS;
    }
    Clock::time_point due = m_now() + std::chrono::nanoseconds(static_cast<int64_t>(delayNs));
    platform::MutexLock lock(m_mutex);
    if (!m_accepting) {
        IPS_LOGE("MsgQueue is not started");
        return -1;
    }
    bool first = m_table.empty() || due < m_table.begin()->first.first;
    m_table.emplace(Key{due, m_sequence++}, std::move(handler));
    lock.Unlock();
    // Only a new earliest entry changes what the thread waits for. Woken after
    // the lock is let go, so that the thread does not wake only to block on it.
    if (first) {
        m_cond.NotifyAll();
    }
    return 0;
}

int32_t MsgQueue::RemoveMsg(std::shared_ptr<IMsgHandler> handler, uint32_t priority)
{
    (void)priority;
    IPS_CHECK_RETURN_RET(handler == nullptr, -1);
    std::shared_ptr<IMsgHandler> withdrawn;
    int32_t result = -1;
    platform::MutexLock lock(m_mutex);
    for (auto it = m_table.begin(); it != m_table.end();) {
        if (it->second == handler) {
            withdrawn = std::move(it->second);
            it = m_table.erase(it);
            result = 0;
        } else {
            ++it;
        }
    }
    lock.Unlock();
    // The thread may be waiting for the withdrawn entry's due time; it
    // re-reads the table. Woken after the lock, as in QueueMsg.
    if (result == 0) {
        m_cond.NotifyAll();
    }
    // The caller still holds a reference, so no handler is destroyed here
    // with the lock held.
    return result;
}

void MsgQueue::Stop()
{
    if (m_worker.IsCurrentThread()) {
        Table dropped = CloseTable();
        m_worker.Stop();
        return;
    }
    platform::MutexLock life(m_lifeMutex);
    Table dropped = CloseTable();
    m_worker.Stop();
    // `dropped` goes out of scope here: the queued handlers are released
    // without running, outside the table's lock.
}

bool MsgQueue::IsStarted() const
{
    platform::MutexLock lock(m_mutex);
    return m_accepting;
}

MsgQueue::Table MsgQueue::CloseTable()
{
    Table dropped;
    platform::MutexLock lock(m_mutex);
    m_accepting = false;
    m_stopping = true;
    dropped.swap(m_table);
    m_cond.NotifyAll();
    return dropped;
}

bool MsgQueue::RunOne()
{
    std::shared_ptr<IMsgHandler> handler;
    {
        platform::MutexLock lock(m_mutex);
        while (true) {
            if (m_stopping) {
                return false;
            }
            if (m_table.empty()) {
                m_cond.Wait(lock);
                continue;
            }
            Clock::time_point now = m_now();
            Clock::time_point due = m_table.begin()->first.first;
            if (now < due) {
                // A wait for the time left rather than until the due time, so
                // that it follows the queue's own clock.
                m_cond.WaitFor(lock, due - now);
                continue;
            }
            break;
        }
        auto first = m_table.begin();
        handler = std::move(first->second);
        m_table.erase(first);
    }
    handler->HandleMsg(Msg{});
    return true;
}

}  // namespace Ips
