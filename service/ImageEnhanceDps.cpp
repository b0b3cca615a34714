/*
 * Serves the deferred-processing client in both directions. Client calls turn image ids into
 * request numbers and become commands for the schedule controller; the controller's messages
 * return through ProcessMessage and become client callbacks. Thermal and storage messages are
 * first merged into one service status, and only changes of it are queued and sent. Initialize
 * must supply a controller before commands can be scheduled, and RegisterCallback a client before
 * results can be delivered.
 */
#include "image_enhance/ImageEnhanceDps.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <new>
#include <sstream>

#include "common/IQIRCommand.h"
#include "common/ImageTrace.h"
#include "common/QIRMessage.h"
#include "common/ScopedLogger.h"
#include "common/ScopedTimer.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "request/FileManager.h"
#include "request/RequestStateCtrlerMgr.h"
#include "scheduler/IScheduleCtrler.h"
#include "service/FrontEndCommand.h"
#include "service/FrontEndScheduler.h"

namespace {

// Values the client receives through OnStatusChanged and GetState.
constexpr uint32_t SERVICE_STATUS_NORMAL = 0;
constexpr uint32_t SERVICE_STATUS_STORAGE_FULL = 1;
constexpr uint32_t SERVICE_STATUS_HOT = 3;
constexpr int32_t EXECUTION_MODE_THERMAL_ESCAPE = 1;

// The leading decimal number of an image id, as an input stream extracts
// an unsigned 64-bit value; 0 when the id does not start with one.
uint64_t ImageId2RequestId(const std::string &imageId)
{
    // "42_raw" gives 42 and "raw_42" gives 0. Callbacks carry the number alone, so a client that
    // passed "42_raw" hears about "42".
    std::istringstream stream(imageId);
    uint64_t requestId = 0;
    // On a failed extraction the stream stores 0, or the largest value when
    // the digits do not fit.
    stream >> requestId;
    return requestId;
}

// The code the client receives for an error.
int32_t ClientErrorCode(ErrorCode code)
{
    // Several causes share code 1, as do codes not listed here, so the client cannot tell these
    // apart. The logs in OnError keep the original code.
    switch (code) {
        case ErrorCode::TIMEOUT:
            return 2;
        case ErrorCode::PROCESS_FAILED:
        case ErrorCode::IPS_BUSY:
        case ErrorCode::PAUSE:
            return 1;
        case ErrorCode::HIGH_THERMAL:
            return 3;
        case ErrorCode::ABORT:
            return 5;
        case ErrorCode::NOT_FINISHED:
            return 4;
        case ErrorCode::GENERATOR_FAILED:
            return 0;
        default:
            return 1;
    }
}

}  // namespace

// Locks: m_mutex (the status), m_handleMutex (the callback) and the
// controller's lock in m_scheduler are never held together, and no call to
// the client or the controller is made with any of them held, so the client
// may call any operation from inside any callback. Status reports are decided under m_mutex and queued; one thread
// at a time sends the queue, so the client hears them in the order they were
// decided (a report decided while another thread sends leaves on that thread).
struct ImageEnhanceDps::Impl {
    // Reads both statuses, so the caller holds m_mutex to get a matching pair.
    uint32_t ComputeState() const REQUIRES(m_mutex);

    FrontEndScheduler m_scheduler;
    // Registration may race the messages of the executor's threads.
    platform::Mutex m_handleMutex;
    std::shared_ptr<IImageEnhanceDpsCallback> m_callback GUARDED_BY(m_handleMutex);
    platform::Mutex m_mutex;
    // The last raw values received. They are kept apart so that when one condition ends the other
    // can still decide the state.
    uint32_t m_thermalStatus GUARDED_BY(m_mutex) = 0;
    uint32_t m_flashStatus GUARDED_BY(m_mutex) = 0;
    // The state last queued for the client, which may not have been delivered yet. It starts as
    // normal, so a first status that is also normal is not reported.
    uint32_t m_state GUARDED_BY(m_mutex) = 0;
    std::deque<uint32_t> m_statusReports GUARDED_BY(m_mutex);
    // True from the moment a thread takes over the sending until it finds the queue empty.
    bool m_sendingStatus GUARDED_BY(m_mutex) = false;
    std::atomic<int32_t> m_executionMode{0};
    // Set by the IPS_STATE message and read by Reset, possibly on different threads.
    std::atomic<bool> m_isIpsBusy{false};
};

ImageEnhanceDps &ImageEnhanceDps::GetInstance()
{
    // Never destroyed: the controller's threads and the reporting threads of
    // the file managers and the thermal monitor may still call in while the
    // process exits.
    static ImageEnhanceDps *instance = new ImageEnhanceDps();
    return *instance;
}

ImageEnhanceDps::ImageEnhanceDps() : m_impl(std::make_unique<Impl>())
{
    IPS_LOGI("enter");
}

ImageEnhanceDps::~ImageEnhanceDps()
{
    // Lets go of the controller while m_impl still exists, because its last messages may come back
    // through this object.
    Initialize(nullptr);
}

void ImageEnhanceDps::RegisterCallback(std::shared_ptr<IImageEnhanceDpsCallback> callback)
{
    platform::MutexLock lock(m_impl->m_handleMutex);
    m_impl->m_callback = std::move(callback);
}

void ImageEnhanceDps::Initialize(std::shared_ptr<IScheduleCtrler> scheduleCtrler)
{
    // Only the controller changes. The callback, the statuses and the execution mode carry over to
    // the next one.
    m_impl->m_scheduler.Reset(std::move(scheduleCtrler));
}

// Returns a copy so that the client object outlives the call made on it, even if another thread
// registers a new callback meanwhile.
std::shared_ptr<IImageEnhanceDpsCallback> ImageEnhanceDps::Callback()
{
    platform::MutexLock lock(m_impl->m_handleMutex);
    return m_impl->m_callback;
}

std::shared_ptr<IScheduleCtrler> ImageEnhanceDps::Scheduler()
{
    return m_impl->m_scheduler.Get();
}

void ImageEnhanceDps::FillSchedCbFunc(SchedulerCtrlerCallback &callback)
{
    // Captures a plain pointer to this object, which must therefore outlive the controller that
    // holds the function.
    callback.DPSMessageCb = [this](const QIRMsgDescriptor &message) { ProcessMessage(message); };
}

void ImageEnhanceDps::SetDpsAlive(bool alive)
{
    // Both calls below go to this one copy, even if Initialize swaps the controller between them.
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);
    scheduleCtrler->SetDeferProcSvrStatus(alive ? 1 : 0);
    if (alive) {
        scheduleCtrler->TriggerThermalStatusCallBack();
    }
}

// Appends to `images` and keeps what the caller already had there; when no controller is held or
// the command is refused, the list stays as it was.
void ImageEnhanceDps::GetPendingImages(std::vector<std::string> &images)
{
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);
    auto getPendingRequestsCommand = std::make_shared<GetPendingRequestsCommand>(QIRReqType::CAP);
    if (scheduleCtrler->ScheduleCommand(getPendingRequestsCommand) != 0) {
        IPS_GUARD_LOG("m_scheduleCtrler->ScheduleCommand(getPendingRequestsCommand) != 0");
        return;
    }
    // The command object carries the answer back, so it is read only after ScheduleCommand has
    // returned 0.
    const std::vector<uint64_t> &pending = getPendingRequestsCommand->m_pendingRequests;
    images.reserve(images.size() + pending.size());
    for (uint64_t requestId : pending) {
        images.push_back(std::to_string(requestId));
    }
}

void ImageEnhanceDps::ProcessImage(const std::string &imageId)
{
    YX_SCOPED_TIMER();
    IPS_LOGI("imageId %{public}s", imageId.c_str());
    const uint64_t requestId = ImageId2RequestId(imageId);
    YX_TRACE_IMAGE_SCOPE("ImageEnhanceDps", "ProcessImage", requestId);
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);

    RequestStateCtrlerMgr *stateCtrlerMgr =
        yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
    IPS_CHECK_RETURN(stateCtrlerMgr == nullptr);
    std::shared_ptr<RequestStateCtrler> stateCtrler = stateCtrlerMgr->GetCtrler(requestId);
    // A repeated call for an image in work ends here, before its state controller is created anew
    // or a second trigger is scheduled.
    if (stateCtrler != nullptr && stateCtrler->IsProcessing()) {
        IPS_LOGI("requestId %{public}lu is processing, drop this request", requestId);
        return;
    }
    // The state and the trace entry are set up before scheduling, since messages for the request
    // may arrive on another thread before ScheduleCommand returns.
    stateCtrlerMgr->CreateCtrler(requestId);
    yx::ImageTrace::Called(requestId);

    // The mode is sampled here, so a later SetExecutionMode affects later triggers and not this
    // one.
    std::shared_ptr<TrigProcCommand> trigProcCommand =
        FrontEndCommand::MakeTrigProc(requestId, m_impl->m_executionMode.load() == EXECUTION_MODE_THERMAL_ESCAPE);
    if (scheduleCtrler->ScheduleCommand(trigProcCommand) != 0) {
        IPS_GUARD_LOG("m_scheduleCtrler->ScheduleCommand(trigProcCommand) != 0");
        yx::ImageTrace::Refused(requestId);
    }
}

void ImageEnhanceDps::RemoveImage(const std::string &imageId)
{
    YX_TRACE_SCOPE("ImageEnhanceDps", "RemoveImage");
    YX_SCOPED_TIMER();
    IPS_LOGI("imageId %{public}s", imageId.c_str());
    m_impl->m_scheduler.RemoveCapture(ImageId2RequestId(imageId));
}

void ImageEnhanceDps::Interrupt()
{
    YX_TRACE_SCOPE("ImageEnhanceDps", "Interrupt");
    YX_SCOPED_TIMER();
    IPS_FRONT_END_SCHEDULER(scheduleCtrler);
    // The command names no request. Its stamp comes from the same clock as the triggers', so the
    // two can be compared.
    auto abortCommand = std::make_shared<AbortCommand>(FrontEndCommand::SteadyNowNs());
    if (scheduleCtrler->ScheduleCommand(abortCommand) != 0) {
        IPS_GUARD_LOG("m_scheduleCtrler->ScheduleCommand(abortCommand) != 0");
    }
}

void ImageEnhanceDps::Reset()
{
    // A call made while busy is only logged and not remembered; the caller has to ask again later.
    const bool busy = m_impl->m_isIpsBusy.load();
    IPS_LOGI("enter isBusy = %{public}u", static_cast<uint32_t>(busy));
    if (!busy) {
        // The platform restarts the service; nothing is cleaned up on the way.
        std::abort();
    }
}

void ImageEnhanceDps::SetExecutionMode(ImageEnhanceExecutionMode mode)
{
    IPS_LOGI("mode = %{public}d", static_cast<int32_t>(mode));
    m_impl->m_executionMode.store(static_cast<int32_t>(mode));
}

void ImageEnhanceDps::ProcessMessage(const QIRMsgDescriptor &message)
{
    YX_TRACE_SCOPE("ImageEnhanceDps", "ProcessMessage");
    IPS_LOGI("msgType=%{public}u", static_cast<uint32_t>(message.msgType));
    // The message type decides which payload member is valid, so each case reads only its own.
    // Types not listed are ignored.
    switch (message.msgType) {
        case QIRMsgType::ERROR:
            OnError(message.payload.error.requestId, message.payload.error.errorCode);
            break;
        case QIRMsgType::IPS_STATE:
            OnIpsBusy(message.payload.ipsState != 0);
            break;
        case QIRMsgType::PROCESS_DONE:
            OnProcessDone(message);
            break;
        case QIRMsgType::FLASH_STATE:
            OnFlashStateChanged(message.payload.flashState.status);
            break;
        case QIRMsgType::THERMAL_STATE:
            OnThermalStateChanged(message.payload.thermalStatus);
            break;
        case QIRMsgType::PROCESS_PENDING_IMAGES:
            ProcessPendingImages();
            break;
        default:
            break;
    }
}

void ImageEnhanceDps::OnError(uint64_t requestId, ErrorCode code)
{
    YX_TRACE_IMAGE_SCOPE("ImageEnhanceDps", "OnError", requestId);
    IPS_LOGI("uuId:%{public}lu, errorcode:%{public}u.", requestId, static_cast<uint32_t>(code));
    // Recorded before the client is called, and also when there is none: the client may retry the
    // same image from inside OnError, and that new attempt must not be closed by this entry.
    yx::ImageTrace::Final(requestId, "OnError", static_cast<int64_t>(ClientErrorCode(code)));
    std::shared_ptr<IImageEnhanceDpsCallback> callback = Callback();
    if (callback == nullptr) {
        IPS_GUARD_LOG("m_callback == nullptr");
        return;
    }
    callback->OnError(std::to_string(requestId), ClientErrorCode(code));
}

void ImageEnhanceDps::OnIpsBusy(bool busy)
{
    IPS_LOGI("isBusy = %{public}u", static_cast<uint32_t>(busy));
    m_impl->m_isIpsBusy.store(busy);
}

void ImageEnhanceDps::OnProcessDone(const QIRMsgDescriptor &message)
{
    const QIRMsgProcessDone &done = message.payload.processDone;
    YX_TRACE_IMAGE_SCOPE("ImageEnhanceDps", "OnProcessDone", done.uuid);
    // Closes the trace entry before the callback, for the same reason as in OnError.
    yx::ImageTrace::Final(done.uuid, "OnProcessDone", 0);
    IPS_LOGI("uuId:%{public}lu, isDegradedImage:%{public}u", done.uuid, static_cast<uint32_t>(done.isDegradedImage));
    std::shared_ptr<IImageEnhanceDpsCallback> callback = Callback();
    if (callback == nullptr) {
        IPS_GUARD_LOG("m_callback == nullptr");
        return;
    }
    callback->OnProcessDone(std::to_string(done.uuid), done.outputId, done.isDegradedImage);
}

void ImageEnhanceDps::OnThermalStateChanged(uint32_t status)
{
    yx::ImageTrace::Counter(yx::ImageTracePhases::THERMAL_STATUS, status);
    IPS_LOGI("status=%{public}u", status);
    {
        platform::MutexLock lock(m_impl->m_mutex);
        m_impl->m_thermalStatus = status;
    }
    // Called after the block has released m_mutex, because OnStateChanged takes it again.
    OnStateChanged();
}

void ImageEnhanceDps::OnFlashStateChanged(uint32_t status)
{
    yx::ImageTrace::Counter(yx::ImageTracePhases::STORAGE_STATUS, status);
    IPS_LOGI("status=%{public}u", status);
    {
        platform::MutexLock lock(m_impl->m_mutex);
        m_impl->m_flashStatus = status;
    }
    OnStateChanged();
}

void ImageEnhanceDps::ProcessPendingImages()
{
    YX_SCOPED_TIMER();
    std::vector<std::string> images;
    // A snapshot: requests that become pending during the loop are not visited. The ids are plain
    // decimal numbers, so they parse back to the same requests.
    GetPendingImages(images);
    for (const std::string &imageId : images) {
        ProcessImage(imageId);
        RemoveImage(imageId);
    }
}

uint32_t ImageEnhanceDps::Impl::ComputeState() const
{
    // Heat outranks storage. With both conditions present the state is 3; once the thermal status
    // returns to 0 while storage is still at its limit, it becomes 1.
    if (m_thermalStatus != 0) {
        return SERVICE_STATUS_HOT;
    }
    if (m_flashStatus == FLASH_STATUS_SIZE_LIMIT) {
        return SERVICE_STATUS_STORAGE_FULL;
    }
    return SERVICE_STATUS_NORMAL;
}

// Runs after either status was stored and works from both, so it does not matter which one changed
// or which thread comes first.
void ImageEnhanceDps::OnStateChanged()
{
    YX_TRACE_SCOPE("ImageEnhanceDps", "OnStateChanged");
    YX_SCOPED_LOGGER();
    {
        platform::MutexLock lock(m_impl->m_mutex);
        const uint32_t state = m_impl->ComputeState();
        // A thermal status going from 0 to 2 queues state 3; going on from 2 to 4 still gives 3
        // and queues nothing.
        if (state == m_impl->m_state) {
            return;
        }
        IPS_LOGI("change %{public}d -> %{public}d", static_cast<int32_t>(m_impl->m_state), static_cast<int32_t>(state));
        m_impl->m_state = state;
        m_impl->m_statusReports.push_back(state);
        // The thread sending now sends this report after its own; sending it
        // here could overtake them.
        if (m_impl->m_sendingStatus) {
            return;
        }
        // Claimed under the same lock as the push, so two threads cannot both start sending.
        m_impl->m_sendingStatus = true;
    }
    SendStatusReports();
}

void ImageEnhanceDps::SendStatusReports()
{
    while (true) {
        uint32_t state = 0;
        {
            platform::MutexLock lock(m_impl->m_mutex);
            // The empty test and the clearing of the flag share one locked step. Otherwise a
            // report queued between them would see a sender at work and stay behind unsent.
            if (m_impl->m_statusReports.empty()) {
                m_impl->m_sendingStatus = false;
                return;
            }
            state = m_impl->m_statusReports.front();
            m_impl->m_statusReports.pop_front();
        }
        // Fetched anew for each report, so a callback registered during the run receives the
        // remaining ones.
        std::shared_ptr<IImageEnhanceDpsCallback> callback = Callback();
        if (callback == nullptr) {
            IPS_GUARD_LOG("m_callback == nullptr");
            // The report is already off the queue and is dropped. A client that registers later
            // can learn the current state from GetState.
            continue;
        }
        // No lock is held here. If the client causes another status change from inside this call,
        // OnStateChanged only queues it and this loop sends it next, without nesting.
        callback->OnStatusChanged(state);
    }
}

uint32_t ImageEnhanceDps::GetState()
{
    platform::MutexLock lock(m_impl->m_mutex);
    // Computed from the current statuses rather than taken from m_state, so the answer can be
    // ahead of reports still waiting in the queue.
    return m_impl->ComputeState();
}
