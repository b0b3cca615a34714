#pragma once

// Reads the camera guard's thermal level from its kernel node, turns it into
// a status (0 normal, 2 high) and reports every change through a callback.
// A polling thread reads the node once a minute while normal and once a
// second while high. Every schedule controller uses it from its start to its
// shut-down (AddUser/RemoveUser), so it polls while any controller lives; the
// trigger-processing handler asks GetLatestThermalLevel() before it starts a
// request.
//
// Lock order: m_mutex (Init/UnInit) before m_loopMutex (the loop's wake-up).
// The status callback runs on the polling thread or on the caller of
// GetLatestThermalLevel()/TriggerThermalStatusCallBack(), with no lock held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/OnceThread.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace testsupport {
class ThermalMonitorPeer;
}

class ThermalMonitor {
public:
    using ThermalStatusCallback = std::function<void(uint32_t)>;

    static constexpr const char *THERMAL_NODE_PATH = "/sys/bus/platform/drivers/velmor,camcfgdev/guard_thermal";
    static constexpr const char *THERMAL_IGNORE_KEY = "vendor.camera.debug.stage.thermal.ignore";
    static constexpr uint32_t THERMAL_STATUS_NORMAL = 0;
    static constexpr uint32_t THERMAL_STATUS_HIGH = 2;
    static constexpr uint32_t HIGH_THERMAL_LEVEL = 4;
    static constexpr std::chrono::milliseconds NORMAL_POLL_PERIOD{60000};
    static constexpr std::chrono::milliseconds HIGH_POLL_PERIOD{1000};
    // The polling thread's name, as the thread seam sees it.
    static constexpr const char *THREAD_NAME = "qir thermal";

    static ThermalMonitor &GetInstance();

    // Public so that tests can build an instance that reads the debug switch
    // as they set it; the service uses GetInstance().
    ThermalMonitor();
    // Stops the polling thread if one still runs.
    ~ThermalMonitor();
    ThermalMonitor(const ThermalMonitor &) = delete;
    ThermalMonitor &operator=(const ThermalMonitor &) = delete;

    // Starts the polling thread unless it runs; Init() after UnInit() starts
    // it again.
    void Init() EXCLUDES(m_mutex, m_loopMutex);
    // Stops the polling thread; returns as soon as the thread has left its
    // current poll, without waiting for its sleep to end.
    void UnInit() EXCLUDES(m_mutex, m_loopMutex);
    // A controller's use: the first user starts the polling thread as Init()
    // does, the last one to go stops it as UnInit() does. A controller that
    // goes while another one runs leaves the polling to it.
    void AddUser() EXCLUDES(m_mutex, m_loopMutex);
    void RemoveUser() EXCLUDES(m_mutex, m_loopMutex);

    void RegisterThermalStatusCallBack(ThermalStatusCallback callback) EXCLUDES(m_callbackMutex);
    void TriggerThermalStatusCallBack() EXCLUDES(m_callbackMutex);
    // Polls the node now and returns the status (0 or 2); 0 at once when the
    // debug switch is on.
    uint32_t GetLatestThermalLevel() EXCLUDES(m_callbackMutex);
    // One reading of the node: -1 when it cannot be opened, 0 otherwise (an
    // empty or malformed text leaves level and status as they were).
    int PollThermalLevel() EXCLUDES(m_callbackMutex);
    // Recomputes the status from the last level and reports a change.
    void CheckThermalStatus() EXCLUDES(m_callbackMutex);

    uint32_t GetThermalStatus() const { return m_thermalStatus.load(); }
    uint32_t GetThermalLevel() const { return m_latestThermalLevel.load(); }

private:
    // Wakes the loop for a poll and waits for its rounds.
    friend class testsupport::ThermalMonitorPeer;

    void Run() EXCLUDES(m_loopMutex);
    void StartEventLoopThread() REQUIRES(m_mutex) EXCLUDES(m_loopMutex);
    void StopEventLoopThread() REQUIRES(m_mutex) EXCLUDES(m_loopMutex);
    uint32_t StatusFromLevel(uint32_t level) const;
    void UpdateStatus(uint32_t status) EXCLUDES(m_callbackMutex);

    mutable platform::Mutex m_mutex;
    std::unique_ptr<Ips::OnceThread> m_thread GUARDED_BY(m_mutex);
    bool m_inited GUARDED_BY(m_mutex) = false;
    uint32_t m_users GUARDED_BY(m_mutex) = 0;

    // The loop sleeps on m_loopCond, so a stop or a poll request ends its
    // sleep at once.
    mutable platform::Mutex m_loopMutex;
    mutable platform::CondVar m_loopCond;
    bool m_exit GUARDED_BY(m_loopMutex) = true;
    bool m_pollNow GUARDED_BY(m_loopMutex) = false;
    bool m_polling GUARDED_BY(m_loopMutex) = false;
    // Finished rounds and the sleep the last one chose, for the tests that
    // wait for a poll.
    uint64_t m_loopRounds GUARDED_BY(m_loopMutex) = 0;
    std::chrono::milliseconds m_loopPeriod GUARDED_BY(m_loopMutex){0};

    std::atomic<uint32_t> m_thermalStatus{THERMAL_STATUS_NORMAL};
    std::atomic<uint32_t> m_latestThermalLevel{0};

    // Registered while the loop may already be polling.
    platform::Mutex m_callbackMutex;
    ThermalStatusCallback m_thermalStatusCallback GUARDED_BY(m_callbackMutex);

    const bool m_ignored;
};
