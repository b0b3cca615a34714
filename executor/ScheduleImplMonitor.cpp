/*
 * Forwards each call to the TimeoutMonitor it owns and drops the results of Init and AddItem, so
 * callers get 0 whatever happened.
 */
#include "executor/ScheduleImplMonitor.h"

#include <utility>

ScheduleImplMonitor::ScheduleImplMonitor() : m_monitor(DEFAULT_NAME) {}

ScheduleImplMonitor::ScheduleImplMonitor(std::string name) : m_monitor(std::move(name)) {}

ScheduleImplMonitor::~ScheduleImplMonitor() = default;

int32_t ScheduleImplMonitor::Initialize(std::function<void(uint64_t, QIRReqType)> callback)
{
    (void)m_monitor.Init(std::move(callback), false);
    return 0;
}

int32_t ScheduleImplMonitor::DeInitialize()
{
    m_monitor.DeInit();
    return 0;
}

// The delay is in nanoseconds: the executor's default 10 s limit for a CAP run arrives as
// 10000000000.
int32_t ScheduleImplMonitor::AddItem(uint64_t id, uint64_t delayNs, const std::string &msg, QIRReqType reqType)
{
    (void)m_monitor.AddItem(id, delayNs, msg, reqType);
    return 0;
}

void ScheduleImplMonitor::RemoveItem(uint64_t id)
{
    m_monitor.RemoveItem(id);
}
