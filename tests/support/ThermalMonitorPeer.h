#pragma once

// Steers the thermal monitor's polling loop for tests: a poll now, a wait for
// the loop's rounds, the sleep it chose, whether its thread runs.

#include <chrono>
#include <cstdint>

#include "device/ThermalMonitor.h"
#include "platform/Mutex.h"

namespace testsupport {

class ThermalMonitorPeer {
public:
    // Wakes the loop for an immediate poll and returns the number of the loop
    // round whose poll is sure to start after the call.
    static uint64_t PollNow(ThermalMonitor &monitor)
    {
        platform::MutexLock lock(monitor.m_loopMutex);
        // A poll already under way may have read the node before the caller
        // changed it; only the one after it counts.
        const uint64_t round = monitor.m_loopRounds + (monitor.m_polling ? 2 : 1);
        monitor.m_pollNow = true;
        monitor.m_loopCond.NotifyAll();
        return round;
    }

    // Waits until the loop has finished `round` rounds; false at the deadline.
    static bool WaitForLoopRound(ThermalMonitor &monitor, uint64_t round, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        platform::MutexLock lock(monitor.m_loopMutex);
        while (monitor.m_loopRounds < round) {
            if (!monitor.m_loopCond.WaitUntil(lock, deadline) && monitor.m_loopRounds < round) {
                return false;
            }
        }
        return true;
    }

    // A poll that starts after the call, and the wait for its round.
    static bool PollAndWait(ThermalMonitor &monitor, std::chrono::milliseconds timeout)
    {
        return WaitForLoopRound(monitor, PollNow(monitor), timeout);
    }

    // The sleep the loop chose in its last round.
    static std::chrono::milliseconds LoopPeriod(const ThermalMonitor &monitor)
    {
        platform::MutexLock lock(monitor.m_loopMutex);
        return monitor.m_loopPeriod;
    }

    static bool IsLoopRunning(const ThermalMonitor &monitor)
    {
        platform::MutexLock lock(monitor.m_mutex);
        return monitor.m_thread != nullptr;
    }
};

}  // namespace testsupport
