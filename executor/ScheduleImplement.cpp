#include "executor/ScheduleImplement.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <new>
#include <utility>

#include "common/FinishLatch.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "executor/GeneralTaskHandler.h"
#include "executor/ICmdHandlerManager.h"
#include "host/GeneralMsgHandler.h"
#include "host/MsgQueue.h"
#include "host/threadmanager/IThreadManager.h"
#include "image_enhance/PerfCtrl.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/ParameterReader.h"
#include "request/RequestStateCtrler.h"
#include "request/RequestStateCtrlerMgr.h"

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000ULL;
constexpr int CAP_TIMEOUT_S = 10;
constexpr int VID_TIMEOUT_S = 1200;
// How often DeInitialize reports a run of the thread manager that it is
// still waiting for.
constexpr uint32_t THREAD_MGR_REPORT_MS = 30000;

const std::map<QIRReqType, int> &TimeoutTable()
{
    // Never destroyed: the worker reads it until the process ends.
    static const std::map<QIRReqType, int> *table = new std::map<QIRReqType, int>{
        {QIRReqType::CAP, CAP_TIMEOUT_S},
        {QIRReqType::VID, VID_TIMEOUT_S},
    };
    return *table;
}

// The parameter's integer: automatic base, trailing characters ignored; no
// digits, a range error or a value outside int32 count as 0.
int32_t ReadThreadMgrParameter()
{
    return static_cast<int32_t>(
        platform::ParameterReader::GetInt(ScheduleImplement::THREAD_MGR_PARAM, 0, INT32_MIN, INT32_MAX));
}

}  // namespace

// Shared by the executor and every task it hands to the worker. A task enters
// before it reaches the executor and leaves after; once closed, a task that
// had not entered (still queued in the thread manager, which cannot be
// emptied from here) finds the executor gone and does nothing.
class ScheduleImplement::TaskGate {
public:
    // False once closed: the caller must not touch the executor.
    bool Enter() EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        if (m_closed) {
            return false;
        }
        ++m_inside;
        return true;
    }

    void Leave() EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        --m_inside;
        m_cond.NotifyAll();
    }

    // Closes the gate and returns once no task is inside any more. A run
    // may take as long as its handler does; the wait is reported while it
    // lasts but never cut short, since the run reaches into the executor.
    void CloseAndWait() EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        m_closed = true;
        if (m_inside > 0) {
            IPS_LOGI("waiting for %{public}u run(s) of this executor to end", m_inside);
        }
        auto reportAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(THREAD_MGR_REPORT_MS);
        while (m_inside > 0) {
            if (!m_cond.WaitUntil(lock, reportAt) && m_inside > 0) {
                IPS_LOGE("a run of this executor is still going after %{public}u ms, waiting for it",
                         THREAD_MGR_REPORT_MS);
                reportAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(THREAD_MGR_REPORT_MS);
            }
        }
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    bool m_closed GUARDED_BY(m_mutex) = false;
    uint32_t m_inside GUARDED_BY(m_mutex) = 0;
};

// The waitFlag hand-shake, held only by the task. A worker that drops the
// task without running it (a stopping queue, a thread manager that discards
// it, a closed gate) destroys the signal and so still releases the waiter,
// who shares the latch and never has anything written into it after it
// returned.
class ScheduleImplement::HandShakeSignal {
public:
    HandShakeSignal(std::shared_ptr<yx::FinishLatch> latch, uint64_t uuid) : m_latch(std::move(latch)), m_uuid(uuid) {}
    ~HandShakeSignal()
    {
        if (m_latch->Finish()) {
            IPS_LOGE("task of uuid %{public}lu dropped before it ran, release the waiter", m_uuid);
        }
    }
    HandShakeSignal(const HandShakeSignal &) = delete;
    HandShakeSignal &operator=(const HandShakeSignal &) = delete;

    void Finish() { (void)m_latch->Finish(); }

private:
    std::shared_ptr<yx::FinishLatch> m_latch;
    uint64_t m_uuid;
};

ScheduleImplement::~ScheduleImplement()
{
    // By its own name: from a destructor only this class's shut-down runs.
    (void)ScheduleImplement::DeInitialize();
}

int32_t ScheduleImplement::Initialize(QIRMsgCallback &callback)
{
    m_gate = std::make_shared<TaskGate>();
    QIRMsgCallback processMessage = [this](const QIRMsgDescriptor &msg) { ProcessMessage(msg); };
    m_cmdHandlerMgr = ICmdHandlerManager::Create(processMessage);
    IPS_CHECK_RETURN_RET(m_cmdHandlerMgr == nullptr, -1);
    m_callback = callback;
    (void)m_monitor.Initialize([this](uint64_t uuid, QIRReqType reqType) { OnTimeout(uuid, reqType); });
    return EnableThreadMgr();
}

int32_t ScheduleImplement::EnableThreadMgr()
{
    m_useThreadMgr = ReadThreadMgrParameter() != 0;
    if (!m_useThreadMgr) {
        m_msgQueue = std::shared_ptr<Ips::MsgQueue>(new (std::nothrow) Ips::MsgQueue());
        if (m_msgQueue == nullptr) {
            IPS_LOGE("fail to create MsgQueue");
            return -1;
        }
        // Without its thread every asynchronous command would vanish.
        if (m_msgQueue->Start(WORKER_NAME, WORKER_PRIORITY) != 0) {
            IPS_LOGE("fail to start MsgQueue %{public}s", WORKER_NAME);
            m_msgQueue.reset();
            return -1;
        }
    } else {
        void *library = dlopen(THREAD_MGR_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr) {
            IPS_LOGE("fail to dlopen:%{public}s", THREAD_MGR_LIBRARY);
            return -1;
        }
        auto getThreadMgr = reinterpret_cast<GetThreadMangerFunc>(dlsym(library, THREAD_MGR_SYMBOL));
        if (getThreadMgr == nullptr) {
            IPS_LOGE("fail to dlsym:%{public}s", THREAD_MGR_SYMBOL);
            dlclose(library);
            return -1;
        }
        m_threadMgr = getThreadMgr();
        if (m_threadMgr == nullptr) {
            IPS_LOGE("fail to call:%{public}s", THREAD_MGR_SYMBOL);
            dlclose(library);
            return -1;
        }
        // The library stays loaded for the life of the process: its workers
        // and the manager it handed out are used until exit.
    }
    ImageEnhance::PerfCtrl::GetInstance().SetThreadInfo(m_useThreadMgr, m_msgQueue, m_threadMgr);
    return 0;
}

int32_t ScheduleImplement::DeInitialize()
{
    // Worker first, then the watch, then the handlers: a run on the worker
    // and a time-out on the timer thread both dispatch through the handler
    // manager, so no run may be inside the executor when the handlers
    // and the watch go away. The thread manager outlives this object: a
    // task still queued there finds the gate closed.
    if (m_msgQueue != nullptr) {
        m_msgQueue->Stop();
        m_msgQueue.reset();
    }
    m_threadMgr = nullptr;
    if (m_gate != nullptr) {
        m_gate->CloseAndWait();
    }
    (void)m_monitor.DeInitialize();
    if (m_cmdHandlerMgr != nullptr) {
        ICmdHandlerManager::Destroy(m_cmdHandlerMgr);
        m_cmdHandlerMgr = nullptr;
    }
    return 0;
}

void ScheduleImplement::ProcessMessage(const QIRMsgDescriptor &msg)
{
    IPS_LOGI("[%{public}s_%{public}d]enter ScheduleImplement::ProcessMessage, msgType=%{public}u", __func__, __LINE__,
             static_cast<uint32_t>(msg.msgType));
    if (m_callback) {
        m_callback(msg);
    }
}

void ScheduleImplement::SetExecutionMode(uint32_t mode)
{
    IPS_LOGI("set execution mode=%{public}u", mode);
    ImageEnhance::PerfCtrl::GetInstance().SetExecutionMode(mode);
}

void ScheduleImplement::Suppress(uint32_t level)
{
    IPS_LOGE("Suppress level = %{public}u", level);
    ImageEnhance::PerfCtrl::GetInstance().Suppress(level);
}

int32_t ScheduleImplement::ExecuteCommand(std::vector<ExecuteCmdInfo> infos)
{
    YX_TRACE_SCOPE("ScheduleImplement", "ExecuteCommand");
    for (ExecuteCmdInfo &info : infos) {
        if (info.command == nullptr) {
            IPS_GUARD_LOG("info.command == nullptr");
            continue;
        }
        if (info.command->m_schedulerType == QIRSchedulerType::SYNC) {
            (void)ExecuteCommandSync(info);
            continue;
        }
        IPS_LOGI("ExecuteCommandAsync uuid = %{public}lu", info.uuid);
        (void)ExecuteCommandAsync(info);
    }
    return 0;
}

int32_t ScheduleImplement::ExecuteCommandSync(ExecuteCmdInfo &info)
{
    IPS_CHECK_RETURN_RET(m_cmdHandlerMgr == nullptr, 0);
    (void)m_cmdHandlerMgr->DispatchToHandler(info.command);
    return 0;
}

int32_t ScheduleImplement::ExecuteCommandAsync(ExecuteCmdInfo &info)
{
    std::shared_ptr<yx::FinishLatch> finished;
    std::shared_ptr<HandShakeSignal> signal;
    if (info.waitFlag) {
        finished = std::make_shared<yx::FinishLatch>();
        signal = std::make_shared<HandShakeSignal>(finished, info.uuid);
    }
    // The drop line speaks for this function; inside the lambda __func__
    // would name the call operator.
    static constexpr auto file = platform::logfmt::FileStem(__FILE__);
    const char *func = __func__;
    auto task = [this, gate = m_gate, entry = info, signal, func]() {
        if (gate == nullptr || !gate->Enter()) {
            IPS_LOG_AT(platform::LOG_ERROR, file.text, __LINE__, func,
                       "executor is gone, drop the task of uuid %{public}lu", entry.uuid);
            return;
        }
        DispatchToCmdMgr(entry, signal.get());
        gate->Leave();
    };
    // Only the task may hold the signal, or a dropped task would not end the wait.
    signal.reset();

    int32_t ret = -1;
    if (!m_useThreadMgr) {
        auto handler = std::make_shared<Ips::GeneralMsgHandler>(std::move(task), std::string());
        ret = m_msgQueue != nullptr ? m_msgQueue->QueueMsg(handler, 0, 0) : -1;
    } else {
        auto handler = std::make_shared<GeneralTaskHandler>(std::move(task), std::string());
        ret = m_threadMgr != nullptr ? m_threadMgr->SubmitTask(handler) : -1;
    }
    if (ret != 0) {
        IPS_LOGE("worker refused the task of uuid %{public}lu, it will not run", info.uuid);
        return 0;
    }
    if (finished != nullptr) {
        finished->Wait();
    }
    return 0;
}

QIRReqType ScheduleImplement::WatchKey(const QIRCommand &command)
{
    return command.m_reqType == QIRReqType::VID ? QIRReqType::VID : QIRReqType::CAP;
}

uint64_t ScheduleImplement::WatchDelayNs(const QIRCommand &command) const
{
    return TimeoutNs(WatchKey(command));
}

uint64_t ScheduleImplement::TimeoutNs(QIRReqType key) const
{
    int64_t override = m_timeoutOverrideNs[key == QIRReqType::VID ? 1 : 0].load(std::memory_order_relaxed);
    if (override > 0) {
        return static_cast<uint64_t>(override);
    }
    const auto &table = TimeoutTable();
    auto row = table.find(key);
    int seconds = row != table.end() ? row->second : CAP_TIMEOUT_S;
    return static_cast<uint64_t>(seconds) * NS_PER_SECOND;
}

void ScheduleImplement::DispatchToCmdMgr(const ExecuteCmdInfo &info, HandShakeSignal *signal)
{
    YX_TRACE_SCOPE("ScheduleImplement", "DispatchToCmdMgr");
    QIRReqType key = WatchKey(*info.command);
    std::string name = "timeout" + std::to_string(info.uuid);
    // Taken before the watch starts and dropped after it ends, so that a
    // watch that fires while the handler closes the request still reaches
    // the controller the run used.
    std::shared_ptr<RequestStateCtrler> ctrler = FindCtrler(info.uuid, info.command->m_reqType);
    if (ctrler != nullptr) {
        platform::MutexLock lock(m_watchMutex);
        // A key that is present keeps its first controller, as the watch does.
        (void)m_watchedCtrlers.emplace(info.uuid, ctrler);
    }
    (void)m_monitor.AddItem(info.uuid, WatchDelayNs(*info.command), name, key);
    if (m_cmdHandlerMgr != nullptr) {
        (void)m_cmdHandlerMgr->DispatchToHandler(info.command);
    }
    if (signal != nullptr) {
        signal->Finish();
    }
    m_monitor.RemoveItem(info.uuid);
    if (ctrler != nullptr) {
        platform::MutexLock lock(m_watchMutex);
        auto it = m_watchedCtrlers.find(info.uuid);
        if (it != m_watchedCtrlers.end() && it->second == ctrler) {
            m_watchedCtrlers.erase(it);
        }
    }
}

std::shared_ptr<RequestStateCtrler> ScheduleImplement::FindCtrler(uint64_t uuid, QIRReqType reqType)
{
    RequestStateCtrlerMgr *mgr = yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::Find(reqType);
    return mgr != nullptr ? mgr->GetCtrler(uuid) : nullptr;
}

std::shared_ptr<RequestStateCtrler> ScheduleImplement::WatchedCtrler(uint64_t uuid, QIRReqType reqType)
{
    {
        platform::MutexLock lock(m_watchMutex);
        auto it = m_watchedCtrlers.find(uuid);
        if (it != m_watchedCtrlers.end()) {
            return it->second;
        }
    }
    // A run that had no controller when it started: the request's own, if
    // one came since.
    return FindCtrler(uuid, reqType);
}

void ScheduleImplement::OnTimeout(uint64_t uuid, QIRReqType reqType)
{
    IPS_LOGE("keyId %{public}lu timeout", uuid);
    // A request with a state controller gets exactly one final message: the
    // time-out only when nothing final was decided before it, and nothing
    // the overrunning run sends afterwards. A request that already ended
    // keeps its stored files too.
    std::shared_ptr<RequestStateCtrler> ctrler = WatchedCtrler(uuid, reqType);
    if (ctrler != nullptr && !ctrler->ClaimTimeout()) {
        IPS_LOGI("keyId %{public}lu already has its final message, nothing to do", uuid);
        return;
    }
    if (m_cmdHandlerMgr != nullptr) {
        (void)m_cmdHandlerMgr->DispatchToHandler(std::make_shared<RemoveRequestCommand>(reqType, uuid));
    }
    std::string info = "timeout" + std::to_string(uuid);
    const QIRMsgDescriptor msg = QIRMsgDescriptor::MakeErrorFor(reqType, uuid, ErrorCode::TIMEOUT, std::move(info));
    if (m_callback) {
        m_callback(msg);
    }
    IPS_LOGE("keyId %{public}lu timeout, abort process", uuid);
}
