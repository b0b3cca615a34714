#include "scheduler/ScheduleCtrler.h"

#include <new>
#include <utility>

#include "common/SchedulerUtil.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "device/ThermalMonitor.h"
#include "executor/IScheduleImplement.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "scheduler/IScheduleStrategyMgr.h"
#include "scheduler/JobQueue.h"

namespace {

constexpr const char *SCHEDULER_THREAD_NAME = "qir schedule ctrler";
constexpr Ips::Thread::Priority SCHEDULER_THREAD_PRIORITY = 6;
constexpr uint32_t JOB_QUEUE_TYPE_COUNT = 5;

}  // namespace

void ScheduleCtrler::CallbackHolder::Set(SchedulerCtrlerCallback callback)
{
    platform::MutexLock lock(m_mutex);
    m_callback = std::move(callback);
}

bool ScheduleCtrler::CallbackHolder::Get(SchedulerCtrlerCallback &out)
{
    platform::MutexLock lock(m_mutex);
    if (m_closed) {
        return false;
    }
    out = m_callback;
    return true;
}

void ScheduleCtrler::CallbackHolder::Close()
{
    platform::MutexLock lock(m_mutex);
    m_closed = true;
    m_callback = SchedulerCtrlerCallback();
}

void ScheduleCtrler::ImplementDeleter::operator()(IScheduleImplement *implement) const
{
    IScheduleImplement::Destroy(implement);
}

void ScheduleCtrler::StrategyMgrDeleter::operator()(IScheduleStrategyMgr *strategyMgr) const
{
    IScheduleStrategyMgr::Destroy(strategyMgr);
}

ScheduleCtrler::ScheduleCtrler() : m_callback(new (std::nothrow) CallbackHolder()) {}

ScheduleCtrler::~ScheduleCtrler()
{
    // Called by its own name: from a destructor a virtual call reaches only
    // this class's shut-down anyway, and the name says so.
    if (ScheduleCtrler::DeInitialize() != 0) {
        IPS_GUARD_LOG("DeInitialize() != 0");
    }
    // The executor goes first: its worker may still report through
    // ProcessMessage while it finishes its last command.
    m_implement.reset();
    m_strategyMgr.reset();
    if (m_callback != nullptr) {
        m_callback->Close();
    }
}

int32_t ScheduleCtrler::Initialize()
{
    platform::MutexLock lock(m_mutex);
    IPS_CHECK_RETURN_RET(m_callback == nullptr, -1);
    IPS_CHECK_RETURN_RET(m_msgProcessor != nullptr, -1);
    m_msgProcessor.reset(new (std::nothrow) ScheduleCtrlerThread(this));
    IPS_CHECK_RETURN_RET(m_msgProcessor == nullptr, -1);
    for (uint32_t type = 0; type < JOB_QUEUE_TYPE_COUNT; ++type) {
        const JobQueueType key = static_cast<JobQueueType>(type);
        if (m_jobQueues.find(key) != m_jobQueues.end()) {
            continue;
        }
        std::shared_ptr<JobQueue> queue(new (std::nothrow) JobQueue());
        IPS_CHECK_RETURN_RET(queue == nullptr, -1);
        m_jobQueues.emplace(key, std::move(queue));
    }
    m_strategyMgr.reset(IScheduleStrategyMgr::Create(m_jobQueues));
    IPS_CHECK_RETURN_RET(m_strategyMgr == nullptr, -1);
    QIRMsgCallback callback = [this](const QIRMsgDescriptor &message) { ProcessMessage(message); };
    m_implement.reset(IScheduleImplement::Create(callback));
    IPS_CHECK_RETURN_RET(m_implement == nullptr, -1);
    ThermalMonitor::GetInstance().AddUser();
    m_initialized = true;
    if (m_msgProcessor->Start(SCHEDULER_THREAD_NAME, SCHEDULER_THREAD_PRIORITY) != 0) {
        IPS_LOGE("fail to start %{public}s", SCHEDULER_THREAD_NAME);
        m_msgProcessor.reset();
        m_initialized = false;
        // Nothing else would give up the use taken above.
        ThermalMonitor::GetInstance().RemoveUser();
        return -1;
    }
    return 0;
}

int32_t ScheduleCtrler::DeInitialize()
{
    std::shared_ptr<ScheduleCtrlerThread> thread;
    {
        platform::MutexLock lock(m_mutex);
        // Tested under the lock, so that two callers cannot both shut down.
        if (!m_initialized) {
            IPS_GUARD_LOG_RET("!m_initialized", "-1");
            return -1;
        }
        m_initialized = false;
        m_cond.NotifyAll();
        thread = std::move(m_msgProcessor);
    }
    // Without the lock: the thread must be able to finish its pass and leave
    // its wait before it is joined.
    if (thread != nullptr) {
        thread->Stop();
    }
    ThermalMonitor::GetInstance().RemoveUser();
    thread.reset();
    return 0;
}

int32_t ScheduleCtrler::ScheduleCommand(std::shared_ptr<QIRCommand> command)
{
    YX_TRACE_SCOPE("ScheduleCtrler", "ScheduleCommand");
    IPS_CHECK_RETURN_RET(command == nullptr, -1);
    if (command->m_schedulerType != QIRSchedulerType::ASYNC) {
        // Never the mutex here: a SYNC command must not wait for a pass.
        if (!m_initialized) {
            IPS_GUARD_LOG_RET("!m_initialized", "-1");
            return -1;
        }
        return ScheduleSyncCommand(std::move(command));
    }
    {
        platform::MutexLock lock(m_mutex);
        // Tested under the lock, so that no command joins the list after the
        // scheduler thread has been told to end.
        if (!m_initialized) {
            IPS_GUARD_LOG_RET("!m_initialized", "-1");
            return -1;
        }
        if (!HasRoomFor(command)) {
            return -1;
        }
        m_pendingCommands.push_back(std::move(command));
    }
    // Woken after the lock is let go, so that the scheduler thread does not
    // wake only to block on it again: that switch was most of the caller's cost.
    m_cond.NotifyAll();
    return 0;
}

bool ScheduleCtrler::HasRoomFor(const std::shared_ptr<QIRCommand> &command)
{
    // A trigger command is put into the job queue of its class by the pass;
    // a full queue would refuse it there, after this call had reported
    // success, so the refusal is made here, where the caller can see it.
    std::shared_ptr<TrigProcCommand> trigProc = NarrowCommand<TrigProcCommand>(command);
    if (trigProc == nullptr) {
        return true;
    }
    auto queue = m_jobQueues.find(trigProc->m_jobQueueType);
    if (queue == m_jobQueues.end() || queue->second == nullptr || queue->second->IsFull()) {
        IPS_LOGE("job queue %{public}s is full, refuse uuid %{public}lu",
                 SchedulerUtil::JobQueueType2Str(trigProc->m_jobQueueType).c_str(), trigProc->m_uuid);
        return false;
    }
    return true;
}

int32_t ScheduleCtrler::ScheduleSyncCommand(std::shared_ptr<QIRCommand> command)
{
    IPS_CHECK_RETURN_RET(m_implement == nullptr, -1);
    ExecuteCmdInfo info;
    info.uuid = INVALID_JOB_UUID;
    info.waitFlag = true;
    info.command = std::move(command);
    std::vector<ExecuteCmdInfo> executeCmdInfos;
    executeCmdInfos.push_back(std::move(info));
    return m_implement->ExecuteCommand(std::move(executeCmdInfos));
}

bool ScheduleCtrler::ThreadLoopFunc()
{
    platform::MutexLock lock(m_mutex);
    while (m_pendingCommands.empty() && m_initialized) {
        m_cond.Wait(lock);
    }
    if (m_initialized) {
        ScheduleASyncCommand();
    }
    return m_initialized;
}

void ScheduleCtrler::ScheduleASyncCommand()
{
    for (size_t index = 0; index < m_pendingCommands.size(); ++index) {
        std::vector<ExecuteCmdInfo> executeCmdInfos = m_strategyMgr->DecideReadyJobs(m_pendingCommands[index]);
        if (executeCmdInfos.empty()) {
            IPS_LOGW("fail to find execute job!");
            continue;
        }
        if (m_implement->ExecuteCommand(executeCmdInfos) != 0) {
            IPS_GUARD_LOG("m_implement->ExecuteCommand(executeCmdInfos) != 0");
            // The commands up to this one have been decided (and their jobs
            // taken out of the queues); deciding them again would run them
            // twice. Only the rest waits for the next pass.
            m_pendingCommands.erase(m_pendingCommands.begin(),
                                    m_pendingCommands.begin() + static_cast<std::ptrdiff_t>(index + 1));
            return;
        }
    }
    m_pendingCommands.clear();
}

void ScheduleCtrler::Deliver(const std::shared_ptr<CallbackHolder> &holder, Target target,
                             const QIRMsgDescriptor &message)
{
    SchedulerCtrlerCallback callback;
    if (holder == nullptr || !holder->Get(callback)) {
        IPS_LOGI("scheduler is gone, drop msgType=%{public}u", static_cast<uint32_t>(message.msgType));
        return;
    }
    // An empty std::function would abort the process when called.
    if (target == Target::DPS) {
        if (callback.DPSMessageCb == nullptr) {
            IPS_GUARD_LOG("m_callback.DPSMessageCb == nullptr");
            return;
        }
        callback.DPSMessageCb(message);
    } else {
        if (callback.IPSMessageCb == nullptr) {
            IPS_GUARD_LOG("m_callback.IPSMessageCb == nullptr");
            return;
        }
        callback.IPSMessageCb(message);
    }
}

void ScheduleCtrler::ProcessMessage(const QIRMsgDescriptor &message)
{
    YX_TRACE_SCOPE("ScheduleCtrler", "ProcessMessage");
    SchedulerCtrlerCallback callback;
    if (m_callback == nullptr || !m_callback->Get(callback) || callback.DPSMessageCb == nullptr ||
        callback.IPSMessageCb == nullptr) {
        IPS_GUARD_LOG("m_callback.DPSMessageCb == nullptr || m_callback.IPSMessageCb == nullptr");
        return;
    }
    IPS_LOGI("msgType=%{public}u", static_cast<uint32_t>(message.msgType));
    switch (message.msgType) {
        case QIRMsgType::ERROR:
        case QIRMsgType::VID_ERROR:
        case QIRMsgType::PROCESS_DONE:
        case QIRMsgType::VID_PROCESS_DONE:
        case QIRMsgType::THERMAL_STATE:
        case QIRMsgType::REQUEST_REMOVED:
        case QIRMsgType::VID_REQUEST_REMOVED:
            callback.DPSMessageCb(message);
            break;
        case QIRMsgType::FLASH_STATE:
            callback.IPSMessageCb(message);
            break;
        default:
            // The other kinds reach the front ends only through the direct
            // operations below.
            IPS_LOGI("unSupported msgType");
            break;
    }
}

void ScheduleCtrler::SetCallback(SchedulerCtrlerCallback callback)
{
    IPS_CHECK_RETURN(m_callback == nullptr);
    m_callback->Set(std::move(callback));
}

void ScheduleCtrler::SetIPSStatus(int32_t status)
{
    Deliver(m_callback, Target::DPS, QIRMsgDescriptor::MakeIpsState(status));
}

void ScheduleCtrler::RegisterService()
{
    Deliver(m_callback, Target::DPS, QIRMsgDescriptor::MakeRegisterService());
}

void ScheduleCtrler::SetDeferProcSvrStatus(uint32_t status)
{
    Deliver(m_callback, Target::IPS, QIRMsgDescriptor::MakeDpsState(status));
}

void ScheduleCtrler::ProcessPendingImages()
{
    Deliver(m_callback, Target::DPS, QIRMsgDescriptor::MakeProcessPendingImages());
}

void ScheduleCtrler::SetExecutionMode(uint32_t mode)
{
    IPS_CHECK_RETURN(m_implement == nullptr);
    m_implement->SetExecutionMode(mode);
}

void ScheduleCtrler::Suppress(uint32_t level)
{
    IPS_CHECK_RETURN(m_implement == nullptr);
    m_implement->Suppress(level);
}

void ScheduleCtrler::RegisterFlashStateCallback()
{
    // The file managers keep the callable for the life of the process, so it
    // holds the shared callbacks, never the controller itself.
    std::shared_ptr<CallbackHolder> holder = m_callback;
    yx::Type2InstMap<QIRReqType, FileManager>::ForEach([&holder](FileManager &fileManager) {
        fileManager.RegisterFlashStatusCallBack([holder](QIRReqType reqType, uint32_t status) {
            const QIRMsgDescriptor message = QIRMsgDescriptor::MakeFlashState(reqType, status);
            Deliver(holder, Target::IPS, message);
            Deliver(holder, Target::DPS, message);
        });
    });
}

void ScheduleCtrler::TriggerFlashStatusCallBack()
{
    yx::Type2InstMap<QIRReqType, FileManager>::ForEach(
        [](FileManager &fileManager) { fileManager.TriggerFlashStatusCallBack(); });
}

void ScheduleCtrler::RegisterThermalStatusCallback()
{
    std::shared_ptr<CallbackHolder> holder = m_callback;
    ThermalMonitor::GetInstance().RegisterThermalStatusCallBack(
        [holder](uint32_t status) { Deliver(holder, Target::DPS, QIRMsgDescriptor::MakeThermalState(status)); });
}

void ScheduleCtrler::TriggerThermalStatusCallBack()
{
    ThermalMonitor::GetInstance().TriggerThermalStatusCallBack();
}

void ScheduleCtrler::DumpEvent()
{
    platform::MutexLock lock(m_mutex);
    for (const auto &entry : m_jobQueues) {
        IPS_LOGW("start dump JobQueueType %{public}s:", SchedulerUtil::JobQueueType2Str(entry.first).c_str());
        if (entry.second != nullptr) {
            entry.second->DumpEvent();
        }
    }
}
