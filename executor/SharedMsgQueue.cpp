#include "executor/SharedMsgQueue.h"

#include <utility>

#include "platform/Log.h"

SharedMsgQueue &SharedMsgQueue::Instance()
{
    // Never destroyed: the time-out thread it runs, and the executors that
    // queue on it, may still be at work while the process exits.
    static SharedMsgQueue *instance = new SharedMsgQueue();
    return *instance;
}

int32_t SharedMsgQueue::Start(const std::string &name, Ips::Thread::Priority priority)
{
    platform::MutexLock lock(m_mutex);
    if (m_startCount > 0) {
        ++m_startCount;
        return 0;
    }
    if (m_msgQueue.Start(name, priority) != 0) {
        IPS_LOGE("fail to start %{public}s", name.c_str());
        return -1;
    }
    m_startCount = 1;
    return 0;
}

void SharedMsgQueue::Stop()
{
    platform::MutexLock lock(m_mutex);
    if (m_startCount <= 0) {
        return;
    }
    --m_startCount;
    if (m_startCount == 0) {
        m_msgQueue.Stop();
    }
}

int32_t SharedMsgQueue::QueueMsg(std::shared_ptr<Ips::IMsgHandler> handler, uint64_t delayNs)
{
    return m_msgQueue.QueueMsg(std::move(handler), delayNs, 0);
}

void SharedMsgQueue::RemoveItem(std::shared_ptr<Ips::IMsgHandler> handler)
{
    (void)m_msgQueue.RemoveMsg(std::move(handler), 0);
}
