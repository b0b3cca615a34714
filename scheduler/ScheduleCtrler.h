#pragma once

// The scheduler behind both front ends: runs SYNC commands on the caller's
// thread, queues ASYNC ones for its scheduler thread "qir schedule ctrler",
// which lets the strategy manager pick the ready work and hands it to the
// executor, and forwards the executor's messages and the device conditions
// (flash and thermal status) to the front ends.
//
// Locks: m_mutex covers enqueueing and a whole scheduling pass, including the
// calls into the strategy manager and the executor, so those must never call
// ScheduleCommand on the scheduler thread. SYNC commands, ProcessMessage and
// the message operations run without it. The front ends' callbacks are
// called with no lock of the controller held.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/ExecuteCmdInfo.h"
#include "common/IQIRCommand.h"
#include "common/QIRDefines.h"
#include "common/QIRMessage.h"
#include "host/Thread.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "scheduler/IScheduleCtrler.h"

class IScheduleImplement;
class IScheduleStrategyMgr;
class JobQueue;

class ScheduleCtrler : public IScheduleCtrler {
public:
    // The scheduler thread; its loop is the controller's ThreadLoopFunc().
    class ScheduleCtrlerThread : public Ips::Thread {
    public:
        explicit ScheduleCtrlerThread(ScheduleCtrler *ctrler) : m_ctrler(ctrler) {}
        // The loop calls into this object, so it ends before the object goes.
        ~ScheduleCtrlerThread() override { Stop(); }

    protected:
        bool ThreadLoop() override { return m_ctrler->ThreadLoopFunc(); }

    private:
        ScheduleCtrler *m_ctrler;
    };

    ScheduleCtrler();
    // Shuts down as DeInitialize does, then releases the executor and the
    // strategy manager.
    ~ScheduleCtrler() override;
    ScheduleCtrler(const ScheduleCtrler &) = delete;
    ScheduleCtrler &operator=(const ScheduleCtrler &) = delete;

    // Initialize again after DeInitialize only while no other thread uses the
    // controller: the executor is replaced.
    int32_t Initialize() override EXCLUDES(m_mutex);
    int32_t DeInitialize() override EXCLUDES(m_mutex);
    int32_t ScheduleCommand(std::shared_ptr<QIRCommand> command) override EXCLUDES(m_mutex);
    void SetCallback(SchedulerCtrlerCallback callback) override;
    void SetIPSStatus(int32_t status) override;
    void SetExecutionMode(uint32_t mode) override;
    void Suppress(uint32_t level) override;
    void TriggerFlashStatusCallBack() override;
    void RegisterFlashStateCallback() override;
    void TriggerThermalStatusCallBack() override;
    void RegisterThermalStatusCallback() override;
    void RegisterService() override;
    void SetDeferProcSvrStatus(uint32_t status) override;
    void ProcessPendingImages() override;

    // One round of the scheduler thread: waits for pending commands, runs a
    // pass over them; false once the controller is shut down.
    bool ThreadLoopFunc() EXCLUDES(m_mutex);
    void ScheduleASyncCommand() REQUIRES(m_mutex);
    int32_t ScheduleSyncCommand(std::shared_ptr<QIRCommand> command);
    // The executor's message callback; routes each kind to its front end.
    void ProcessMessage(const QIRMsgDescriptor &message);
    void DumpEvent() EXCLUDES(m_mutex);

private:
    // The front ends' callbacks, shared with the callables registered at the
    // file managers and the thermal monitor. Those live for the whole process,
    // so they hold this object rather than the controller, and find it closed
    // once the controller is gone. Readers copy the callbacks under the lock
    // and call them without it.
    class CallbackHolder {
    public:
        void Set(SchedulerCtrlerCallback callback) EXCLUDES(m_mutex);
        // False once closed; `out` is then left empty.
        bool Get(SchedulerCtrlerCallback &out) EXCLUDES(m_mutex);
        void Close() EXCLUDES(m_mutex);

    private:
        platform::Mutex m_mutex;
        SchedulerCtrlerCallback m_callback GUARDED_BY(m_mutex);
        bool m_closed GUARDED_BY(m_mutex) = false;
    };

    struct ImplementDeleter {
        void operator()(IScheduleImplement *implement) const;
    };
    struct StrategyMgrDeleter {
        void operator()(IScheduleStrategyMgr *strategyMgr) const;
    };

    // False (with an error line) for a trigger command whose job queue is
    // full.
    bool HasRoomFor(const std::shared_ptr<QIRCommand> &command) REQUIRES(m_mutex);

    enum class Target { DPS, IPS };
    static void Deliver(const std::shared_ptr<CallbackHolder> &holder, Target target, const QIRMsgDescriptor &message);

    // Written under m_mutex; atomic because the SYNC path reads it without
    // the lock, which a running pass holds.
    std::atomic<bool> m_initialized{false};
    platform::Mutex m_mutex;
    std::shared_ptr<ScheduleCtrlerThread> m_msgProcessor GUARDED_BY(m_mutex);
    platform::CondVar m_cond;
    std::vector<std::shared_ptr<QIRCommand>> m_pendingCommands GUARDED_BY(m_mutex);
    std::map<JobQueueType, std::shared_ptr<JobQueue>> m_jobQueues GUARDED_BY(m_mutex);
    std::unique_ptr<IScheduleStrategyMgr, StrategyMgrDeleter> m_strategyMgr GUARDED_BY(m_mutex);
    // Set by Initialize before the controller is shared and released by the
    // destructor; the SYNC path and the pass-through operations read it
    // without the lock.
    std::unique_ptr<IScheduleImplement, ImplementDeleter> m_implement;
    const std::shared_ptr<CallbackHolder> m_callback;
};
