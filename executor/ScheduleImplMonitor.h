#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/QIRDefines.h"
#include "executor/TimeoutMonitor.h"

// The executor's time-out watch: a non-fatal monitor around every worker
// run. Its results are 0 even when the monitor could not act, so a command
// then simply runs without a watch.
class ScheduleImplMonitor {
public:
    static constexpr const char *DEFAULT_NAME = "Timeout.Dft";

    ScheduleImplMonitor();
    explicit ScheduleImplMonitor(std::string name);
    virtual ~ScheduleImplMonitor();

    // The callback runs on the timer thread with no lock of the monitor
    // held (see TimeoutMonitor).
    int32_t Initialize(std::function<void(uint64_t, QIRReqType)> callback);
    int32_t DeInitialize();
    int32_t AddItem(uint64_t id, uint64_t delayNs, const std::string &msg, QIRReqType reqType);
    void RemoveItem(uint64_t id);

    bool FindItem(uint64_t id, std::string &msg) { return m_monitor.FindItem(id, msg); }

private:
    TimeoutMonitor m_monitor;
};
