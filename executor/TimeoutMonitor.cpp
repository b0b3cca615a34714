/*
 * Turns queued timer messages into time-out callbacks, with the item map deciding which of them
 * still count. AddItem stores an item and queues a handler for it; when the delay ends, the
 * handler enters through the gate and Fire takes the item out, so an id removed in time causes
 * nothing. Init supplies the callback and takes a start of the shared queue, which DeInit gives
 * back after the running callbacks have returned. The gate keeps its own count of entered fire
 * steps, because a handler can outlive the monitor.
 */
#include "executor/TimeoutMonitor.h"

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "executor/SharedMsgQueue.h"
#include "executor/TimeoutMsgHandler.h"
#include "platform/Log.h"

namespace {

constexpr Ips::Thread::Priority TIMER_PRIORITY = 6;
constexpr uint32_t FATAL_DOMAIN = 0xD002BA3;
constexpr const char *FATAL_TAG = "IPS";

}  // namespace

// A failed gate allocation leaves a monitor that can be initialised but holds nothing: AddItem
// then refuses every item with -1.
TimeoutMonitor::TimeoutMonitor(std::string name) : m_name(std::move(name)), m_gate(new (std::nothrow) Gate)
{
    IPS_CHECK_RETURN(m_gate == nullptr);
    platform::MutexLock lock(m_gate->mutex);
    m_gate->owner = this;
}

TimeoutMonitor::~TimeoutMonitor()
{
    DeInit();
    if (m_gate != nullptr) {
        platform::MutexLock lock(m_gate->mutex);
        // Closing comes before waiting: later handlers see no owner and leave, so the firing count
        // can only fall. DeInit alone would not do, as it returns early on a monitor that is not
        // initialised.
        m_gate->owner = nullptr;
        while (m_gate->firing > 0) {
            m_gate->left.Wait(lock);
        }
    }
}

int32_t TimeoutMonitor::Init(TimeoutCallback callback, bool fatal)
{
    platform::MutexLock setup(m_setupMutex);
    if (m_initialised) {
        return 0;
    }
    int32_t ret = SharedMsgQueue::Instance().Start(m_name + ".MsgQueue", TIMER_PRIORITY);
    if (ret != 0) {
        return ret;
    }
    {
        // Items may be queued before Init; their fire step reads these.
        platform::MutexLock items(m_itemMutex);
        m_callback = std::move(callback);
        m_fatal = fatal;
    }
    m_initialised = true;
    return 0;
}

void TimeoutMonitor::DeInit()
{
    {
        platform::MutexLock setup(m_setupMutex);
        if (!m_initialised) {
            return;
        }
        platform::MutexLock items(m_itemMutex);
        for (auto &entry : m_items) {
            SharedMsgQueue::Instance().RemoveItem(entry.second.handler);
        }
        m_items.clear();
        m_initialised = false;
        // A callback counted here has already left m_items, so clearing the map cannot stop it.
        // The wait gives up m_itemMutex, which Fire needs to lower the count.
        while (m_firing > 0) {
            m_fired.Wait(items);
        }
    }
    SharedMsgQueue::Instance().Stop();
}

int32_t TimeoutMonitor::AddItem(uint64_t id, uint64_t delayNs, const std::string &msg, QIRReqType reqType)
{
    IPS_CHECK_RETURN_RET(m_gate == nullptr, -1);
    std::shared_ptr<Gate> gate = m_gate;
    auto fire = [gate, reqType](uint64_t itemId) {
        TimeoutMonitor *owner = nullptr;
        {
            platform::MutexLock lock(gate->mutex);
            owner = gate->owner;
            if (owner == nullptr) {
                return;
            }
            ++gate->firing;
        }
        owner->Fire(itemId, reqType);
        platform::MutexLock lock(gate->mutex);
        --gate->firing;
        gate->left.NotifyAll();
    };
    std::shared_ptr<Ips::IMsgHandler> handler(new (std::nothrow) TimeoutMsgHandler(std::move(fire), id));
    IPS_CHECK_RETURN_RET(handler == nullptr, -1);
    {
        // Stored before it is queued: with a delay of 0 the handler could otherwise run first,
        // find no item in Fire, and the time-out would be lost.
        platform::MutexLock items(m_itemMutex);
        // A key that is present keeps its first item.
        m_items.emplace(id, TimeoutItem{handler, msg});
    }
    if (SharedMsgQueue::Instance().QueueMsg(handler, delayNs) != 0) {
        IPS_LOGE("fail to queue timeout item %{public}lu", id);
        platform::MutexLock items(m_itemMutex);
        auto it = m_items.find(id);
        // Only this call's own item goes; an earlier item under the same key
        // keeps its watch.
        if (it != m_items.end() && it->second.handler == handler) {
            m_items.erase(it);
        }
        return -1;
    }
    return 0;
}

void TimeoutMonitor::RemoveItem(uint64_t id)
{
    platform::MutexLock items(m_itemMutex);
    auto it = m_items.find(id);
    if (it == m_items.end()) {
        return;
    }
    SharedMsgQueue::Instance().RemoveItem(it->second.handler);
    m_items.erase(it);
}

bool TimeoutMonitor::FindItem(uint64_t id, std::string &msg)
{
    platform::MutexLock items(m_itemMutex);
    auto it = m_items.find(id);
    if (it == m_items.end()) {
        return false;
    }
    msg = it->second.msg;
    return true;
}

void TimeoutMonitor::Fire(uint64_t id, QIRReqType reqType)
{
    TimeoutCallback callback;
    std::string msg;
    bool fatal = false;
    {
        platform::MutexLock items(m_itemMutex);
        auto it = m_items.find(id);
        if (it == m_items.end()) {
            return;
        }
        // Out before the callback runs: a RemoveItem from now on finds
        // nothing, and the callback runs with no lock of ours held.
        msg = std::move(it->second.msg);
        m_items.erase(it);
        callback = m_callback;
        fatal = m_fatal;
        // Counted under the same lock that took the item out, so DeInit finds this run either in
        // the map or in m_firing, with no gap between.
        ++m_firing;
    }
    if (callback) {
        callback(id, reqType);
    }
    {
        platform::MutexLock items(m_itemMutex);
        --m_firing;
        m_fired.NotifyAll();
    }
    if (fatal) {
        IPS_LOG_DOMAIN_TAG(::platform::LOG_FATAL, FATAL_DOMAIN, FATAL_TAG,
                           "fatal crash for timeout %{public}lu, msg=%{public}s.", id, msg.c_str());
        std::terminate();
    }
}
