#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/QIRDefines.h"
#include "host/IMsgHandler.h"
#include "platform/Mutex.h"

// A time-out watch over running work, keyed by an id. Each item is a handler
// queued with its delay on the shared timer queue; an item still present
// when it fires calls the owner's callback (and, in a fatal monitor, ends
// the process).
//
// Lock order: m_setupMutex before m_itemMutex. The fire step takes its item
// out under m_itemMutex and runs the callback with no lock held, so the
// callback may reach the client and may call AddItem or RemoveItem; it must
// not call DeInit or the destructor of the same monitor, which wait for it.
class TimeoutMonitor {
public:
    using TimeoutCallback = std::function<void(uint64_t, QIRReqType)>;

    struct TimeoutItem {
        std::shared_ptr<Ips::IMsgHandler> handler;
        std::string msg;
    };

    explicit TimeoutMonitor(std::string name);
    // De-initialises, and waits for a fire step that is under way.
    ~TimeoutMonitor();
    TimeoutMonitor(const TimeoutMonitor &) = delete;
    TimeoutMonitor &operator=(const TimeoutMonitor &) = delete;

    // 0, or the start failure of the shared queue. A second Init keeps the
    // first callback and flag.
    int32_t Init(TimeoutCallback callback, bool fatal) EXCLUDES(m_setupMutex, m_itemMutex);
    // Drops every item and returns once no callback runs any more.
    void DeInit() EXCLUDES(m_setupMutex, m_itemMutex);
    // 0, or -1 when the shared queue refuses the item (it is then not kept).
    int32_t AddItem(uint64_t id, uint64_t delayNs, const std::string &msg, QIRReqType reqType) EXCLUDES(m_itemMutex);
    void RemoveItem(uint64_t id) EXCLUDES(m_itemMutex);

    // True with the item's text when an item with this id is present.
    bool FindItem(uint64_t id, std::string &msg) EXCLUDES(m_itemMutex);
    const std::string &GetName() const { return m_name; }

private:
    // Queued handlers reach their monitor through the gate, which the
    // destructor closes and then waits until no fire step is inside: a
    // handler that outlives the monitor finds no owner.
    struct Gate {
        platform::Mutex mutex;
        platform::CondVar left;
        TimeoutMonitor *owner GUARDED_BY(mutex) = nullptr;
        uint32_t firing GUARDED_BY(mutex) = 0;
    };

    void Fire(uint64_t id, QIRReqType reqType) EXCLUDES(m_itemMutex);

    std::string m_name;
    platform::Mutex m_setupMutex ACQUIRED_BEFORE(m_itemMutex);
    platform::Mutex m_itemMutex;
    bool m_initialised GUARDED_BY(m_setupMutex) = false;
    // Written by Init under both mutexes, read by the fire step under the
    // item mutex.
    bool m_fatal GUARDED_BY(m_itemMutex) = false;
    TimeoutCallback m_callback GUARDED_BY(m_itemMutex);
    std::unordered_map<uint64_t, TimeoutItem> m_items GUARDED_BY(m_itemMutex);
    // Callbacks running now; DeInit waits for them, since what they reach
    // may go once it returns.
    uint32_t m_firing GUARDED_BY(m_itemMutex) = 0;
    platform::CondVar m_fired;
    std::shared_ptr<Gate> m_gate;
};
