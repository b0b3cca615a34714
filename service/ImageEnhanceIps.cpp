/*
 * Carries the capture host's calls to the schedule controller as commands, and the controller's
 * messages back to the host's listener. Start-up calls FillSchedCbFunc and Initialize first; the
 * host's Init then brings up the execution side. Operations that schedule commands work on one
 * local copy of the controller, so a swap on another thread does not change it halfway through.
 * Messages enter at ProcessMessage, are split by type and reach the listener through a copy taken
 * under the lock.
 */
#include "image_enhance/ImageEnhanceIps.h"

#include "common/IQIRCommand.h"
#include "common/QIRMessage.h"
#include "common/Type2InstMap.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/ParameterReader.h"
#include "platform/ThreadAnnotations.h"
#include "request/RequestManager.h"
#include "request/RequestStateCtrlerMgr.h"
#include "scheduler/IScheduleCtrler.h"
#include "service/FrontEndCommand.h"
#include "service/FrontEndScheduler.h"

namespace {

constexpr const char *PROCESS_PENDING_KEY = "vendor.camera.debug.processpending";
constexpr const char *IPS_TRIGGER_QIR_KEY = "vendor.camera.debug.ipstriggerqir";

}  // namespace

// m_handleMutex covers the listener alone; m_scheduler is used without it.
struct ImageEnhanceIps::Impl {
    FrontEndScheduler m_scheduler;
    // Registration may race the storage reports of other threads.
    platform::Mutex m_handleMutex;
    std::shared_ptr<IImageEnhanceIpsListener> m_listener GUARDED_BY(m_handleMutex);
};

ImageEnhanceIps &ImageEnhanceIps::GetInstance()
{
    // Never destroyed: storage reports and the deferred-processing client's
    // calls may still arrive while the process exits.
    static ImageEnhanceIps *instance = new ImageEnhanceIps();
    return *instance;
}

ImageEnhanceIps::ImageEnhanceIps() : m_impl(std::make_unique<Impl>())
{
    IPS_LOGI("enter");
}

ImageEnhanceIps::~ImageEnhanceIps()
{
    // The callback from FillSchedCbFunc captures this object, so the controller is given up while
    // m_impl still exists.
    Initialize(nullptr);
}

// Null is accepted: start-up passes it to let the old controller go before creating the next one.
void ImageEnhanceIps::Initialize(std::shared_ptr<IScheduleCtrler> scheduleCtrler)
{
    // The reports stay with the controller that goes until HookReports.
    m_impl->m_scheduler.Reset(std::move(scheduleCtrler));
}

// A report that has already copied the old listener still goes to it; reports after the swap go to
// the new one.
void ImageEnhanceIps::RegisterListener(std::shared_ptr<IImageEnhanceIpsListener> listener)
{
    platform::MutexLock lock(m_impl->m_handleMutex);
    m_impl->m_listener = std::move(listener);
}

bool ImageEnhanceIps::ReportsHooked()
{
    return m_impl->m_scheduler.ReportsHooked();
}

void ImageEnhanceIps::HookReports()
{
    // Works on the controller held now, so start-up calls this after Initialize has put the new
    // one in place.
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);
    HookReports(scheduleCtrler);
}

void ImageEnhanceIps::HookReports(const std::shared_ptr<IScheduleCtrler> &scheduleCtrler)
{
    scheduleCtrler->RegisterFlashStateCallback();
    scheduleCtrler->RegisterThermalStatusCallback();
    // The mark names the controller that took both registrations, which may no longer be the one
    // held if another thread has swapped it meanwhile.
    m_impl->m_scheduler.MarkReportsHooked(scheduleCtrler);
}

std::shared_ptr<IScheduleCtrler> ImageEnhanceIps::Scheduler()
{
    return m_impl->m_scheduler.Get();
}

// The copy keeps the listener alive after the lock is released, and calling it unlocked lets it
// call RegisterListener from inside a report without deadlock.
std::shared_ptr<IImageEnhanceIpsListener> ImageEnhanceIps::Listener()
{
    platform::MutexLock lock(m_impl->m_handleMutex);
    return m_impl->m_listener;
}

void ImageEnhanceIps::FillSchedCbFunc(SchedulerCtrlerCallback &callback)
{
    // Sets this one slot and leaves the others, because start-up passes the same structure to the
    // other front end before SetCallback.
    callback.IPSMessageCb = [this](const QIRMsgDescriptor &message) { ProcessMessage(message); };
}

void ImageEnhanceIps::Init()
{
    IPS_LOGI("enter");
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);
    auto initIpsCommand = std::make_shared<InitIpsCommand>();
    // A non-zero result means the command was not accepted; Init then stops with no reports hooked
    // and no request manager initialised.
    if (scheduleCtrler->ScheduleCommand(initIpsCommand) != 0) {
        IPS_GUARD_LOG("m_scheduleCtrler->ScheduleCommand(initIpsCommand) != 0");
        return;
    }
    HookReports(scheduleCtrler);
    yx::Type2InstMap<QIRReqType, RequestManager>::ForEach(
        [](RequestManager &requestManager) { requestManager.InitRequestManager(); });
    // Must follow HookReports: a status triggered before the registration would have no registered
    // callback to go to.
    scheduleCtrler->TriggerFlashStatusCallBack();
    if (platform::ParameterReader::GetBool(PROCESS_PENDING_KEY, false)) {
        scheduleCtrler->ProcessPendingImages();
    }
}

void ImageEnhanceIps::NotifyRequestDone(uint64_t requestId)
{
    IPS_LOGI("requestId:%{public}lu", requestId);
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);
    // The host passes no request type, so CAP is filled in, the one type start-up registers
    // managers for.
    auto submitRequestDoneCommand = std::make_shared<SubmitRequestDoneCommand>(QIRReqType::CAP, requestId);
    if (scheduleCtrler->ScheduleCommand(submitRequestDoneCommand) != 0) {
        IPS_GUARD_LOG("m_scheduleCtrler->ScheduleCommand(submitRequestDoneCommand) != 0");
        return;
    }
    IPS_LOGI("NotifyRequestDone end");
    // Unless the debug property is set, the work ends here and the request is only announced, not
    // triggered.
    if (!platform::ParameterReader::GetBool(IPS_TRIGGER_QIR_KEY, false)) {
        return;
    }
    IPS_LOGI("trigger proc start %{public}lu", requestId);
    RequestStateCtrlerMgr *stateCtrlerMgr =
        yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
    // By now the done command has been accepted, so a missing manager skips the trigger but does
    // not undo the announcement.
    IPS_CHECK_RETURN(stateCtrlerMgr == nullptr);
    // The request's state controller is created before the trigger command is scheduled, so it is
    // there when that command runs.
    stateCtrlerMgr->CreateCtrler(requestId);
    std::shared_ptr<TrigProcCommand> trigProcCommand = FrontEndCommand::MakeTrigProc(requestId, false);
    if (scheduleCtrler->ScheduleCommand(trigProcCommand) != 0) {
        IPS_GUARD_LOG("m_scheduleCtrler->ScheduleCommand(trigProcCommand) != 0");
        return;
    }
    IPS_LOGI("trigger proc end");
}

void ImageEnhanceIps::RemoveImage(uint64_t requestId)
{
    IPS_LOGI("requestId:%{public}lu", requestId);
    m_impl->m_scheduler.RemoveCapture(requestId);
}

void ImageEnhanceIps::SetIpsBusyFlag(bool busy)
{
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);
    scheduleCtrler->SetIPSStatus(busy ? 1 : 0);
}

void ImageEnhanceIps::ProcessMessage(const QIRMsgDescriptor &message)
{
    IPS_LOGI("msgType=%{public}u", static_cast<uint32_t>(message.msgType));
    // The type decides which payload field is read; reading the other one would give a value that
    // does not belong to the message.
    switch (message.msgType) {
        case QIRMsgType::DPS_STATE:
            NotifyDeferProcSvrChanged(message.payload.dpsState);
            break;
        case QIRMsgType::FLASH_STATE:
            NotifyFlashState(message.payload.flashState);
            break;
        default:
            IPS_LOGE("unknown type");
            break;
    }
}

void ImageEnhanceIps::NotifyFlashState(QIRMsgFlashState state)
{
    IPS_LOGI("type=%{public}d status=%{public}u", static_cast<int32_t>(state.reqType), state.status);
    std::shared_ptr<IImageEnhanceIpsListener> listener = Listener();
    // Reports are not kept: one that arrives before RegisterListener is logged and dropped, and
    // this class does not repeat it to a later listener.
    if (listener == nullptr) {
        IPS_GUARD_LOG("m_listener == nullptr");
        return;
    }
    listener->OnFlashStateChanged(state.reqType, state.status);
}

void ImageEnhanceIps::NotifyDeferProcSvrChanged(uint32_t status)
{
    IPS_LOGI("status=%{public}u", status);
    std::shared_ptr<IImageEnhanceIpsListener> listener = Listener();
    if (listener == nullptr) {
        IPS_GUARD_LOG("m_listener == nullptr");
        return;
    }
    listener->OnDeferProcSvrChanged(status);
}
