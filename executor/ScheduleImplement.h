#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ExecuteCmdInfo.h"
#include "common/QIRMessage.h"
#include "executor/IScheduleImplement.h"
#include "executor/ScheduleImplMonitor.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

class ICmdHandlerManager;
class IThreadManager;
class RequestStateCtrler;

namespace Ips {
class MsgQueue;
}
namespace testsupport {
class ScheduleImplementPeer;
}

// The executor. The worker is chosen once, in Initialize, by the parameter
// "persist.vendor.camera.threadmanager.enable": a message queue thread of its
// own ("qire") or the thread-manager library loaded at run time.
//
// Threads: SYNC handlers run on the caller of ExecuteCommand, every other
// handler on the worker, the time-out callback on the timer thread; the
// message callback is called on each of them with no lock of the executor
// held.
// Initialize and DeInitialize run while no command is in flight, so the
// members they write are read by those threads without a lock.
class ScheduleImplement : public IScheduleImplement {
public:
    static constexpr const char *THREAD_MGR_PARAM = "persist.vendor.camera.threadmanager.enable";
    static constexpr const char *THREAD_MGR_LIBRARY = "vendor.velmor.hardware.camera.qire.threadmanager.so";
    static constexpr const char *THREAD_MGR_SYMBOL = "GetThreadManger";
    static constexpr const char *WORKER_NAME = "qire";
    static constexpr int32_t WORKER_PRIORITY = 6;

    ScheduleImplement() = default;
    ~ScheduleImplement() override;
    ScheduleImplement(const ScheduleImplement &) = delete;
    ScheduleImplement &operator=(const ScheduleImplement &) = delete;

    // -1 when the handler manager cannot be made or the worker cannot start
    // (its queue thread, or the thread-manager library).
    int32_t Initialize(QIRMsgCallback &callback) override;
    // Stops the worker before the handlers and the watch go away, so that no
    // run still uses them: the worker queue is stopped, and a run on the
    // thread manager is waited for however long it takes, while the tasks
    // still queued there will find the executor gone. Safe to call more
    // than once.
    int32_t DeInitialize() override;
    int32_t ExecuteCommand(std::vector<ExecuteCmdInfo> infos) override;
    void SetExecutionMode(uint32_t mode) override;
    void Suppress(uint32_t level) override;

    int32_t ExecuteCommandSync(ExecuteCmdInfo &info);
    int32_t ExecuteCommandAsync(ExecuteCmdInfo &info);
    void ProcessMessage(const QIRMsgDescriptor &msg);

    // The watch a worker run of this command gets: the table's delay of its
    // request type (video, or capture for every other type) unless a test
    // shortened it.
    uint64_t WatchDelayNs(const QIRCommand &command) const;

private:
    // Shortens the watch and looks at the worker and the watch items.
    friend class testsupport::ScheduleImplementPeer;

    class TaskGate;
    class HandShakeSignal;

    int32_t EnableThreadMgr();
    void DispatchToCmdMgr(const ExecuteCmdInfo &info, HandShakeSignal *signal) EXCLUDES(m_watchMutex);
    static QIRReqType WatchKey(const QIRCommand &command);
    uint64_t TimeoutNs(QIRReqType key) const;
    void OnTimeout(uint64_t uuid, QIRReqType reqType) EXCLUDES(m_watchMutex);
    static std::shared_ptr<RequestStateCtrler> FindCtrler(uint64_t uuid, QIRReqType reqType);
    // The controller of the watched run of uuid.
    std::shared_ptr<RequestStateCtrler> WatchedCtrler(uint64_t uuid, QIRReqType reqType) EXCLUDES(m_watchMutex);

    ICmdHandlerManager *m_cmdHandlerMgr = nullptr;
    ScheduleImplMonitor m_monitor;
    QIRMsgCallback m_callback;
    IThreadManager *m_threadMgr = nullptr;
    bool m_useThreadMgr = false;
    std::shared_ptr<Ips::MsgQueue> m_msgQueue;
    // Made by Initialize, shared with every task handed to the worker.
    std::shared_ptr<TaskGate> m_gate;
    // Read by the worker; 0 = the table's delay. [0] capture, [1] video.
    std::atomic<int64_t> m_timeoutOverrideNs[2] = {{0}, {0}};
    platform::Mutex m_watchMutex;
    // The state controller each watched run started with, by uuid.
    std::unordered_map<uint64_t, std::shared_ptr<RequestStateCtrler>> m_watchedCtrlers GUARDED_BY(m_watchMutex);
};
