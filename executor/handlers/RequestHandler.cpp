/*
 * Drives one processing command from its checks to its final message. Execute looks up the
 * request's state controller, lets CheckConditions turn away requests that are aborted, paused or
 * cannot run now, then builds a result handler and a generator and passes both to ExecuteCore,
 * which runs one session on the shared IpsController. The code that comes back picks the result
 * handler method that is told of the end. Once a controller is found, control goes on to
 * DoCallback and DestoryCtrler whether or not a run took place, and Execute returns success.
 */
#include "executor/handlers/RequestHandler.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/ImageTrace.h"
#include "common/Property.h"
#include "common/ScopedTimer.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "device/ThermalMonitor.h"
#include "executor/handlers/HandlerCommand.h"
#include "host/ImageEnhanceServerRet.h"
#include "pipeline/CapIpsRequestGenerator.h"
#include "pipeline/CapIpsResultHandler.h"
#include "pipeline/IpsController.h"
#include "platform/Log.h"
#include "request/RequestStateCtrler.h"
#include "request/RequestStateCtrlerMgr.h"
#include "serialize/QireCaptureRequest.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RequestHandler>("RequestHandler");

void DiscardUnfinishedRunResult(uint64_t uuid)
{
    IPS_LOGI("run of %{public}lu did not finish, result discarded", uuid);
}
}  // namespace

RequestHandler::RequestHandler(const std::string &name, Waits waits, GeneratorFactory generatorFactory)
    : CmdHandlerBase(QIRExecuteType::TRIG_PROC, name),
      m_waits(std::move(waits)),
      m_generatorFactory(std::move(generatorFactory))
{
}

int32_t RequestHandler::Initialize()
{
    // Read here only, so a changed property takes effect at the next Initialize.
    m_processPending = yx::os::Property::GetParameterBool("vendor.camera.debug.processpending", false);
    return QIRCResultSuccess;
}

bool RequestHandler::UsesThermalEscape(const TrigProcCommand &command) const
{
    // The level has to equal HIGH_THERMAL_STATUS, 2; a higher one does not match either. With
    // m_processPending set, a hot capture is processed without the escape.
    return command.m_reqType == QIRReqType::CAP && command.m_thermalEscape &&
           ThermalMonitor::GetInstance().GetLatestThermalLevel() == HIGH_THERMAL_STATUS && !m_processPending;
}

int32_t RequestHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("RequestHandler", "Execute");
    YX_SCOPED_TIMER();
    IPS_HANDLER_NARROW_RET(TrigProcCommand, trigProcCommand, command, "!command", "0", QIRCResultSuccess);
    RequestStateCtrlerMgr *ctrlerMgr =
        yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(trigProcCommand->m_reqType);
    std::shared_ptr<RequestStateCtrler> ctrler =
        ctrlerMgr != nullptr ? ctrlerMgr->GetCtrler(trigProcCommand->m_uuid) : nullptr;
    // Covers a missing manager as well as an id without a controller. No message goes out on this
    // path, since the controller is what sends it.
    if (ctrler == nullptr) {
        IPS_GUARD_LOG_RET("!requestStateCtrler", "0");
        return QIRCResultSuccess;
    }
    const uint64_t uuid = trigProcCommand->m_uuid;
    YX_TRACE_IMAGE_SCOPE("RequestHandler", "Run", uuid);
    yx::ImageTrace::Taken(uuid);
    if (CheckConditions(ctrler, trigProcCommand)) {
        // Worked out once and handed to both the result handler and the generator, so the two
        // cannot disagree when the thermal level changes in between.
        const bool thermalEscape = UsesThermalEscape(*trigProcCommand);
        std::shared_ptr<IIpsResultHandler> resultHandler =
            GetIpsResultHandler(*trigProcCommand, ctrler, callback, thermalEscape);
        std::shared_ptr<IIpsRequestGenerator> generator =
            resultHandler != nullptr ? MakeGenerator(*trigProcCommand, thermalEscape) : nullptr;
        if (resultHandler == nullptr) {
            IPS_LOGE("ipsResultHandler get failed for %{public}lu", uuid);
        } else if (generator == nullptr) {
            IPS_LOGE("data generator get failed for %{public}lu", uuid);
            // No result handler method is called on this path, so the error is set on the
            // controller directly, ahead of DoCallback.
            ctrler->ChangeStateTo(RequestState::ERROR, ErrorCode::GENERATOR_FAILED);
        } else {
            const int32_t ret = ExecuteCore(trigProcCommand, resultHandler, std::move(generator));
            // Pause is 2 and abort is 1; any other nonzero code, negative or positive, ends as an
            // error.
            if (ret == RUN_PAUSED) {
                IPS_LOGI("paused");
                (void)resultHandler->OnPause();
            } else if (ret == RUN_ABORTED) {
                IPS_LOGI("ExecuteCore aborted");
                (void)resultHandler->OnAbort();
            } else if (ret != RUN_SUCCESS) {
                IPS_LOGE("ExecuteCore failed");
                (void)resultHandler->OnError();
            } else {
                IPS_LOGI("ExecuteCore success");
                (void)resultHandler->OnSuccess(trigProcCommand);
            }
            IPS_LOGI("success end");
        }
    }
    // The command is shared, so its handle is dropped here explicitly, before the final message,
    // and does not wait for the last owner to let the command go.
    trigProcCommand->m_handle.reset();
    ctrler->DoCallback(callback);
    if (ctrlerMgr != nullptr) {
        // Follows DoCallback, so the manager is not asked to drop the controller until its message
        // is out. The local shared pointer keeps the object alive until this method returns.
        ctrlerMgr->DestoryCtrler(uuid);
    }
    return QIRCResultSuccess;
}

std::shared_ptr<IIpsRequestGenerator> RequestHandler::MakeGenerator(const TrigProcCommand &command,
                                                                    bool thermalEscape) const
{
    // A factory that was passed in replaces the default entirely, and a null from it also ends as
    // GENERATOR_FAILED.
    return m_generatorFactory ? m_generatorFactory(command, thermalEscape)
                              : GetIpsRequestGenerator(command, thermalEscape);
}

bool RequestHandler::CheckConditions(std::shared_ptr<RequestStateCtrler> ctrler,
                                     std::shared_ptr<TrigProcCommand> command)
{
    IPS_CHECK_RETURN_RET(ctrler == nullptr || command == nullptr, false);
    IPS_IMAGE_TRACE_SLICE(command->m_uuid, yx::ImageTracePhases::CONDITIONS);
    // Abort and pause are tested first because the thermal and busy checks below can each block
    // the worker, by default for 2 and 8 seconds. Neither case changes the controller's state
    // here.
    if (ctrler->IsAborted()) {
        IPS_LOGI("%{public}lu already aborted", command->m_uuid);
        return false;
    }
    if (ctrler->IsPause()) {
        IPS_LOGI("%{public}lu already paused", command->m_uuid);
        return false;
    }
    if (IsHighThermal(command)) {
        IPS_LOGW("high thermal status, not handler request, send retry.");
        ctrler->ChangeStateTo(RequestState::ERROR, ErrorCode::HIGH_THERMAL);
        return false;
    }
    if (IsIpsBusy(command)) {
        IPS_LOGI("ips busy");
        ctrler->ChangeStateTo(RequestState::ERROR, ErrorCode::IPS_BUSY);
        return false;
    }
    // Asked last, after the possible waits, so that a request that ended during them is still
    // caught before a run begins.
    if (!ctrler->ProcessStart()) {
        IPS_LOGI("%{public}lu already end", command->m_uuid);
        return false;
    }
    return true;
}

bool RequestHandler::IsHighThermal(std::shared_ptr<TrigProcCommand> command)
{
    IPS_CHECK_RETURN_RET(command == nullptr, false);
    // Such captures are processed; the escape feature decides how.
    if (command->m_reqType == QIRReqType::CAP && (command->m_thermalEscape || m_processPending)) {
        return false;
    }
    ThermalMonitor &monitor = ThermalMonitor::GetInstance();
    if (monitor.GetLatestThermalLevel() != HIGH_THERMAL_STATUS) {
        return false;
    }
    // A hot reading gets a second chance: the level is read again after the delay, and only two
    // hot readings refuse the request.
    IPS_LOGI("wait for %{public}lu ms", static_cast<unsigned long>(m_waits.thermalRecheck.count()));
    if (m_waits.sleep) {
        m_waits.sleep(m_waits.thermalRecheck);
    } else {
        std::this_thread::sleep_for(m_waits.thermalRecheck);
    }
    return monitor.GetLatestThermalLevel() == HIGH_THERMAL_STATUS;
}

bool RequestHandler::IsIpsBusy(std::shared_ptr<TrigProcCommand> command) const
{
    IPS_CHECK_RETURN_RET(command == nullptr, false);
    // The three pointers work as a set: if one is missing there is nothing to wait on, and the
    // request counts as not busy.
    if (command->m_ipsBusyMutex == nullptr || command->m_ipsBusyCond == nullptr || command->m_ipsBusyFlag == nullptr) {
        IPS_LOGI("no ips busy limit");
        return false;
    }
    std::unique_lock<std::mutex> lock(*command->m_ipsBusyMutex);
    // Read under the supplier's mutex; 1 means busy, and any other value lets the request through
    // without a wait.
    if (*command->m_ipsBusyFlag != 1) {
        return false;
    }
    IPS_LOGI("ips busy now, wait for %{public}d ms", static_cast<int32_t>(m_waits.ipsBusy.count()));
    const auto begin = std::chrono::steady_clock::now();
    const int32_t *flag = command->m_ipsBusyFlag;
    // Ends when the supplier clears the flag, or at the deadline.
    (void)command->m_ipsBusyCond->wait_until(lock, std::chrono::system_clock::now() + m_waits.ipsBusy,
                                             [flag]() { return *flag != 1; });
    // The elapsed time only chooses the log line; the answer comes from the flag below.
    if (std::chrono::steady_clock::now() - begin < m_waits.ipsBusy) {
        IPS_LOGI("wait end");
    } else {
        IPS_LOGI("wait timeout");
    }
    // The wait takes the lock again before it returns, so this read is guarded too. A flag cleared
    // right at the deadline counts as free, even when the log says timeout.
    return *flag == 1;
}

std::shared_ptr<IIpsResultHandler> RequestHandler::GetIpsResultHandler(
    const TrigProcCommand &command, const std::shared_ptr<RequestStateCtrler> &ctrler, QIRMsgCallback &callback,
    bool thermalEscape) const
{
    // Only captures are processed: any other type gets null, and Execute then skips the run and
    // goes on to the final callback.
    if (command.m_reqType != QIRReqType::CAP) {
        IPS_LOGE("unsupport type %{public}u", static_cast<uint32_t>(command.m_reqType));
        return nullptr;
    }
    return std::make_shared<CapIpsResultHandler>(command.m_uuid, ctrler, callback, thermalEscape);
}

std::shared_ptr<IIpsRequestGenerator> RequestHandler::GetIpsRequestGenerator(const TrigProcCommand &command,
                                                                             bool thermalEscape) const
{
    if (command.m_reqType != QIRReqType::CAP) {
        IPS_LOGE("unsupport type %{public}u", static_cast<uint32_t>(command.m_reqType));
        return nullptr;
    }
    auto generator = std::make_shared<CapIpsRequestGenerator>(command.m_uuid, thermalEscape);
    // Turning a generator without a request into null lets Execute record GENERATOR_FAILED before
    // a session is started.
    if (generator->GetQirRequest() == nullptr) {
        IPS_LOGE("qir request is null");
        return nullptr;
    }
    return generator;
}

// Runs one session in the order Init, Start, Process, Stop, Uninit. It returns 0 only if the first
// four returned 0 and no failed result had arrived by the end. A failed Init returns at once with
// nothing undone, a failed Start is followed by Uninit alone, and a failed Process by Stop and
// Uninit.
int32_t RequestHandler::ExecuteCore(std::shared_ptr<TrigProcCommand> command,
                                    std::shared_ptr<IIpsResultHandler> resultHandler,
                                    std::shared_ptr<IIpsRequestGenerator> generator)
{
    YX_TRACE_SCOPE("RequestHandler", "ExecuteCore");
    YX_SCOPED_TIMER();
    IPS_CHECK_RETURN_RET(command == nullptr || resultHandler == nullptr, -1);
    IPS_LOGI("start process request:%{public}lu", command->m_uuid);
    // The server calls this on a result thread of its own: within Stop, as
    // the reference server does, or later from a server that does not. It
    // shares the two flags and the result handler (with the request's state
    // controller), so they outlive this run; the message callback behind the
    // result handler is borrowed, the handler registry's own, and lives as
    // long as the registry.
    auto resultOk = std::make_shared<std::atomic<bool>>(true);
    // Set before the Stop of a run that did not get through its frames: the
    // bridge's Stop merges the frames it has, which is no result of the request.
    auto unfinished = std::make_shared<std::atomic<bool>>(false);
    // Copied out, so that the callback carries the id alone and does not keep the command alive.
    const uint64_t uuid = command->m_uuid;
    IpsController::ResultCallback onResult = [resultOk, unfinished, resultHandler,
                                              uuid](ImageEnhance::ImageEnhanceServerRet &ret) {
        // Tested before anything else, so a result merged from incomplete frames neither reaches
        // ProcessResult nor changes resultOk.
        if (unfinished->load()) {
            DiscardUnfinishedRunResult(uuid);
            return;
        }
        if (ret.status == ImageEnhance::ImageEnhanceServerRet::FAILED_RESULT_STATUS) {
            // The flag only goes from true to false, so one failed result marks the run even if a
            // good one follows. The failed result is still passed on to ProcessResult.
            resultOk->store(false);
        }
        (void)resultHandler->ProcessResult(ret);
    };
    IpsController &controller = IpsController::GetInstance();
    yx::ImageTrace::Sequence phases(uuid);
    phases.Next(yx::ImageTracePhases::GENERATION);
    int32_t ret = controller.Init(std::move(generator), command->m_timestamp, std::move(onResult));
    if (ret != 0) {
        return ret;
    }
    ret = controller.Start();
    if (ret != 0) {
        (void)controller.Uninit();
        return ret;
    }
    phases.Next(yx::ImageTracePhases::FRAMES);
    ret = controller.Process();
    if (ret != 0) {
        // A failed result that has already arrived outranks the code from Process: a pause, 2,
        // then becomes -1 and ends in OnError. The flag is read before Stop, so the discarded
        // result plays no part.
        const int32_t result = resultOk->load() ? ret : -1;
        unfinished->store(true);
        (void)controller.Stop();
        (void)controller.Uninit();
        return result;
    }
    // Ends when the server hands the result back, on its own thread.
    phases.HandOver(yx::ImageTracePhases::RESULT);
    // The unfinished flag is still false here, so a result delivered during Stop is processed in
    // full.
    if (controller.Stop() != 0) {
        IPS_LOGE("ipsController Stop failed");
        (void)controller.Uninit();
        return -1;
    }
    (void)controller.Uninit();
    // Read after Stop, so a failed status delivered within it counts. One that arrives later still
    // reaches the result handler but can no longer change this return value.
    return resultOk->load() ? RUN_SUCCESS : -1;
}
