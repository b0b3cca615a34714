#pragma once

// What the executor's tests look at and change inside ScheduleImplement:
// which worker it chose, the watch items, and a shorter watch.

#include <chrono>
#include <cstdint>
#include <string>

#include "executor/ScheduleImplement.h"

namespace testsupport {

class ScheduleImplementPeer {
public:
    static bool UsesThreadMgr(const ScheduleImplement &impl) { return impl.m_useThreadMgr; }
    // The watch of runs of one request type (video, or capture for every
    // other type); 0 restores the table's.
    static void SetTimeout(ScheduleImplement &impl, QIRReqType key, std::chrono::nanoseconds timeout)
    {
        impl.m_timeoutOverrideNs[key == QIRReqType::VID ? 1 : 0] = timeout.count();
    }
    // The name of the watch item of `uuid` while it is watched.
    static bool FindWatchItem(ScheduleImplement &impl, uint64_t uuid, std::string &name)
    {
        return impl.m_monitor.FindItem(uuid, name);
    }
};

}  // namespace testsupport
