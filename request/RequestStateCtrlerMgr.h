#pragma once

// The state controllers of one request type, in creation order. One manager
// per QIRReqType lives in yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>
// for the life of the service.
//
// Locks: the manager's mutex guards only the list. No controller's mutex is
// taken under it and nothing is called with it held: ForEach walks a copy of
// the list, so its function (the abort handler sends every abort error from
// it) may call back into the manager and reach the client.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "common/QIRDefines.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "request/RequestStateCtrler.h"

class RequestStateCtrlerMgr {
public:
    explicit RequestStateCtrlerMgr(QIRReqType reqType);
    RequestStateCtrlerMgr(const RequestStateCtrlerMgr &) = delete;
    RequestStateCtrlerMgr &operator=(const RequestStateCtrlerMgr &) = delete;

    // Appends a new controller; an existing one with the same id is kept and
    // stays first in lookups.
    void CreateCtrler(uint64_t requestId) EXCLUDES(m_mutex);
    // The oldest controller with this id, or empty.
    std::shared_ptr<RequestStateCtrler> GetCtrler(uint64_t requestId) EXCLUDES(m_mutex);
    // Calls fn once per controller present when the call began, oldest first,
    // without the manager's mutex: a controller created meanwhile is not
    // visited, one removed meanwhile still is.
    void ForEach(const std::function<void(std::shared_ptr<RequestStateCtrler>)> &fn) EXCLUDES(m_mutex);
    // Removes the oldest controller with this id; users holding a copy keep it alive.
    void DestoryCtrler(uint64_t requestId) EXCLUDES(m_mutex);

private:
    platform::Mutex m_mutex;
    std::deque<std::shared_ptr<RequestStateCtrler>> m_ctrlers GUARDED_BY(m_mutex);
    const QIRReqType m_reqType;
};
