/*
 * Keeps the controllers of one request type in a list searched from the front by request id.
 * CreateCtrler appends, GetCtrler hands out shared references, and DestoryCtrler drops only the
 * list's own reference, so a controller lives on while another holder uses it. Duplicated ids are
 * allowed, and the oldest entry answers for them.
 */
#include "request/RequestStateCtrlerMgr.h"

#include <new>
#include <vector>

#include "common/ImageTrace.h"
#include "platform/Log.h"

RequestStateCtrlerMgr::RequestStateCtrlerMgr(QIRReqType reqType) : m_reqType(reqType) {}

void RequestStateCtrlerMgr::CreateCtrler(uint64_t requestId)
{
    std::shared_ptr<RequestStateCtrler> ctrler(new (std::nothrow) RequestStateCtrler(requestId, m_reqType));
    // A failed allocation leaves the list unchanged and is not returned to the caller, who sees it
    // only when GetCtrler finds no such controller.
    IPS_CHECK_RETURN(ctrler == nullptr);
    platform::MutexLock lock(m_mutex);
    m_ctrlers.push_back(ctrler);
    yx::ImageTrace::Counter(yx::ImageTracePhases::CONTROLLERS_ALIVE, static_cast<int64_t>(m_ctrlers.size()));
    IPS_LOGI("%{public}lx, requestId = %{public}lu, remaining size = %{public}zu", platform::LogAddr(ctrler.get()),
             requestId, m_ctrlers.size());
}

std::shared_ptr<RequestStateCtrler> RequestStateCtrlerMgr::GetCtrler(uint64_t requestId)
{
    platform::MutexLock lock(m_mutex);
    for (const auto &ctrler : m_ctrlers) {
        if (ctrler->GetRequestId() == requestId) {
            return ctrler;
        }
    }
    return nullptr;
}

void RequestStateCtrlerMgr::ForEach(const std::function<void(std::shared_ptr<RequestStateCtrler>)> &fn)
{
    IPS_CHECK_RETURN(fn == nullptr);
    std::vector<std::shared_ptr<RequestStateCtrler>> snapshot;
    {
        platform::MutexLock lock(m_mutex);
        // Copying the pointers keeps each controller alive until its call, even if fn removes it
        // from the list.
        snapshot.assign(m_ctrlers.begin(), m_ctrlers.end());
    }
    for (const auto &ctrler : snapshot) {
        fn(ctrler);
    }
}

void RequestStateCtrlerMgr::DestoryCtrler(uint64_t requestId)
{
    // Released after the manager's mutex, so that a last reference does not
    // run the controller's destructor inside the manager's critical section.
    std::shared_ptr<RequestStateCtrler> removed;
    platform::MutexLock lock(m_mutex);
    for (auto it = m_ctrlers.begin(); it != m_ctrlers.end(); ++it) {
        if ((*it)->GetRequestId() == requestId) {
            removed = std::move(*it);
            m_ctrlers.erase(it);
            yx::ImageTrace::Counter(yx::ImageTracePhases::CONTROLLERS_ALIVE, static_cast<int64_t>(m_ctrlers.size()));
            IPS_LOGI("%{public}lx, requestId = %{public}lu, remaining size = %{public}zu",
                     platform::LogAddr(removed.get()), requestId, m_ctrlers.size());
            // One entry per call: with two controllers for id 7, the younger one stays and is what
            // GetCtrler(7) returns next. Leaving at once also avoids using the erased iterator.
            return;
        }
    }
    IPS_LOGE("can't find requestId = %{public}lu", requestId);
}
