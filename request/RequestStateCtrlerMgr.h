#pragma once

// The state controllers of one request type, in creation order. One manager
// per QIRReqType lives in yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>
// for the life of the service.
//
// Lock order: RequestStateCtrlerMgr::m_mutex before RequestStateCtrler::m_mutex.
// ForEach calls its function with the manager's mutex held (the abort handler
// aborts every controller from it); nothing takes the two the other way round,
// and the function must not call back into the manager.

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
    // Calls fn once per controller, oldest first, with the manager's mutex held.
    void ForEach(const std::function<void(std::shared_ptr<RequestStateCtrler>)> &fn) EXCLUDES(m_mutex);
    // Removes the oldest controller with this id; users holding a copy keep it alive.
    void DestoryCtrler(uint64_t requestId) EXCLUDES(m_mutex);

private:
    platform::Mutex m_mutex;
    std::deque<std::shared_ptr<RequestStateCtrler>> m_ctrlers GUARDED_BY(m_mutex);
    const QIRReqType m_reqType;
};
