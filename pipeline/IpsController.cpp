/*
 * Wraps one request's run in numbered outcomes: 0 goes on, 1 means aborted, 2 paused and -1
 * failed. Init opens or reuses the session, Start loads the first item and starts the bridge,
 * Process repeats ProcessCore until the generator has nothing more, Stop ends production and then
 * the bridge, and Uninit queues the release. Abort only raises a flag and pokes the bridge; the
 * run notices the flag at its next TakeAbort, which also clears it. Each step of Process copies
 * the shared pointers under m_mutex and then works on the copies without the lock.
 */
#include "pipeline/IpsController.h"

#include <memory>
#include <new>

#include "common/ImageTrace.h"
#include "common/QIRDefines.h"
#include "common/ScopedTimer.h"
#include "host/DataTableManager.h"
#include "host/GeneralMsgHandler.h"
#include "host/MsgQueue.h"
#include "host/ips-server/IpsBridge.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsServer.h"
#include "host/ips-server/IpsSession.h"
#include "pipeline/IpsControllerFiles.h"
#include "platform/Log.h"
#include "serialize/QireCaptureRequest.h"

namespace {

using RetStatus = IIpsRequestGenerator::RetStatus;

constexpr const char *QUEUE_NAME = "IpsController";
constexpr int32_t QUEUE_PRIORITY = 6;

ImageEnhance::IpsServer &Server()
{
    return *ImageEnhance::IpsServer::GetInstance();
}

// An absent buffer becomes address 0, paired with size 0 from SizeOf. The address is borrowed: the
// item that owns the buffer has to outlive its use.
uint64_t AddrOf(const std::shared_ptr<QirBuffer> &buffer)
{
    return buffer != nullptr ? reinterpret_cast<uint64_t>(buffer->GetAddr()) : 0;
}

uint64_t SizeOf(const std::shared_ptr<QirBuffer> &buffer)
{
    return buffer != nullptr ? static_cast<uint64_t>(buffer->GetSize()) : 0;
}

// Called after the session refused a request. It only adds a hint to the log when the request was
// written under another system version; the load counts as failed either way.
void WarnIfVersionChanged(const std::shared_ptr<IIpsRequestGenerator> &generator)
{
    std::shared_ptr<ImageEnhance::QireCaptureRequest> request = generator->GetQirRequest();
    if (request != nullptr && request->m_version != ImageEnhance::QireCaptureRequest::GetSystemVersion()) {
        IPS_LOGW("deserialization may fail due to system version change");
    }
}

}  // namespace

IpsController &IpsController::GetInstance()
{
    // Never destroyed: a run on the worker, a result thread of the server and
    // the delayed release may still be inside it while the process exits.
    static IpsController *instance = new IpsController();
    return *instance;
}

IpsController::IpsController()
{
    IPS_LOGI("enter");
    // No lock is needed here, since no other thread can have the object yet.
    GetDelayTime();
}

IpsController::~IpsController()
{
    // The pointer is copied out so that Stop runs without m_mutex. A ReleaseSession running on the
    // queue takes that lock, and stopping the queue while holding it could leave both waiting.
    std::shared_ptr<Ips::MsgQueue> queue;
    {
        platform::MutexLock lock(m_mutex);
        queue = m_msgQueue;
    }
    if (queue != nullptr) {
        queue->Stop();
    }
}

void IpsController::GetDelayTime()
{
    // Read into a local, so a failed or half-done read leaves the default of 15000000000 ns, 15 s,
    // in place.
    uint64_t delayTime = 0;
    if (IpsControllerFiles::ReadDelayTime(CONFIG_PATH, delayTime)) {
        m_delayTime = delayTime;
        IPS_LOGI("Modified m_delayTime is %{public}lu", m_delayTime);
    }
}

// Reading the flag clears it, so one Abort ends one call and is not reported twice.
// m_abortTimestamp is left as it is, which is why Init can still compare it afterwards.
bool IpsController::TakeAbort(const char *line)
{
    if (!m_aborted) {
        return false;
    }
    m_aborted = false;
    if (line != nullptr) {
        IPS_LOGI("%{public}s", line);
    }
    return true;
}

int32_t IpsController::Init(std::shared_ptr<IIpsRequestGenerator> generator, uint64_t timestamp,
                            ResultCallback callback)
{
    YX_SCOPED_TIMER();
    {
        platform::MutexLock lock(m_mutex);
        if (TakeAbort(nullptr)) {
            IPS_LOGI("timestamp abort   = %{public}lu", m_abortTimestamp);
            IPS_LOGI("timestamp request = %{public}lu", timestamp);
            // Only a request older than the abort is given up. With an abort at 100, a request at
            // 90 returns 1, while requests at 100 or 110 go on; the flag is used up in each case.
            if (timestamp < m_abortTimestamp) {
                IPS_LOGI("aborted");
                return 1;
            }
            IPS_LOGI("abort happend before request, ignore");
        }
    }
    IPS_CHECK_RETURN_RET(generator == nullptr, -1);
    std::shared_ptr<ImageEnhance::QireCaptureRequest> request = generator->GetQirRequest();
    IPS_CHECK_RETURN_RET(request == nullptr, -1);
    if (InitMessageQueue() != 0) {
        return -1;
    }
    if (InitSessionAndBridge(request->m_deviceId, std::move(callback)) != 0) {
        return -1;
    }
    platform::MutexLock lock(m_mutex);
    // Stored last, once queue, session and callback are in place. After an earlier Uninit the
    // member is null, so a Start that follows a failed Init returns -1 instead of running.
    m_dataGenerator = std::move(generator);
    return 0;
}

int32_t IpsController::InitMessageQueue()
{
    platform::MutexLock lock(m_mutex);
    // The queue is made by the first run and kept for later ones, because a delayed release may
    // still be waiting in it between runs.
    if (m_msgQueue != nullptr) {
        return 0;
    }
    m_msgQueue = std::shared_ptr<Ips::MsgQueue>(new (std::nothrow) Ips::MsgQueue());
    if (m_msgQueue == nullptr) {
        IPS_LOGE("fail to create MsgQueue");
        return -1;
    }
    (void)m_msgQueue->Start(QUEUE_NAME, QUEUE_PRIORITY);
    return 0;
}

// Forgets the session on this side only; callers tell the server to destroy it first. Setting
// m_deviceId to -1 makes the next InitSessionAndBridge open a new session.
void IpsController::DropSession()
{
    yx::ImageTrace::Counter(yx::ImageTracePhases::SESSION_HELD, 0);
    m_session.reset();
    m_bridge.reset();
    m_deviceId = -1;
}

int32_t IpsController::InitSessionAndBridge(int32_t deviceId, ResultCallback callback)
{
    {
        platform::MutexLock lock(m_mutex);
        // Stays true until Uninit, so a release task that is already waiting for m_mutex finds it
        // set once it gets the lock.
        m_status = true;
        // Cancels a pending delayed release; a release already running sees
        // m_status and leaves the session alone.
        if (m_releaseHandler != nullptr) {
            (void)m_msgQueue->RemoveMsg(m_releaseHandler, 0);
            m_releaseHandler.reset();
        }
        // With device 0 held, a request for device 0 skips this block and keeps session and
        // bridge. A request for device 1 first destroys the session of 0, then opens one for 1.
        if (m_deviceId != deviceId) {
            if (m_deviceId != -1) {
                if (Server().DestroySession(m_deviceId) != 0) {
                    IPS_LOGE("DestroySession for %{public}d failed", m_deviceId);
                }
                DropSession();
            }
            // Session and bridge stay in locals until both exist, so the members are either all
            // set with m_deviceId or all empty. A failed bridge therefore has to destroy the new
            // session by hand.
            std::shared_ptr<ImageEnhance::IpsSession> session = Server().GetSession(deviceId);
            if (session == nullptr) {
                IPS_LOGE("session create failed for %{public}d", deviceId);
                return -1;
            }
            IPS_LOGI("GetSession done deviceId=%{public}d", deviceId);
            std::shared_ptr<ImageEnhance::IpsBridge> bridge = Server().CreateBridge(CLIENT_NAME, deviceId);
            if (bridge == nullptr) {
                IPS_LOGE("bridge create failed for %{public}d", deviceId);
                (void)Server().DestroySession(deviceId);
                return -1;
            }
            IPS_LOGI("CreateBridge done");
            m_session = std::move(session);
            m_bridge = std::move(bridge);
            m_deviceId = deviceId;
            yx::ImageTrace::Counter(yx::ImageTracePhases::SESSION_HELD, 1);
        }
    }
    // Done on each run, also with a reused session, because Uninit unregisters the callback while
    // the session stays open.
    if (Server().RegisterCallback(CLIENT_NAME, deviceId, std::move(callback)) == 0) {
        return 0;
    }
    IPS_LOGE("RegisterCallback for %{public}d failed", deviceId);
    // A reused session is given up here too, so the next run begins with a new one.
    platform::MutexLock lock(m_mutex);
    (void)Server().DestroySession(deviceId);
    DropSession();
    return -1;
}

// Ends production and hands `ret` back, so an error path in Start can do both in one return. Start
// needs this on each exit after the generator has started, or its thread would go on producing.
int32_t IpsController::StopGenerator(int32_t ret)
{
    (void)m_dataGenerator->Stop();
    return ret;
}

int32_t IpsController::Start()
{
    YX_SCOPED_TIMER();
    platform::MutexLock lock(m_mutex);
    if (TakeAbort("aborted")) {
        return 1;
    }
    IPS_CHECK_RETURN_RET(m_dataGenerator == nullptr || m_bridge == nullptr, -1);
    if (m_dataGenerator->Start() != 0) {
        IPS_LOGE("data generator start failed");
        return -1;
    }
    // Blocks until the first item is ready, with m_mutex held. An Abort that comes meanwhile waits
    // for the lock, so its flag is first seen by Process.
    IIpsRequestGenerator::Item item = m_dataGenerator->GetData();
    if (item.first == RetStatus::PAUSED) {
        return StopGenerator(2);
    }
    if (item.first == RetStatus::FAILED) {
        IPS_LOGE("get data failed");
        return StopGenerator(-1);
    }
    // The metadata of the first item is loaded before the bridge starts; its frame has to wait
    // until after.
    if (LoadRequest(item.second, item.first) != 0) {
        return StopGenerator(-1);
    }
    if (m_bridge->Start() != 0) {
        IPS_LOGE("m_bridge Start failed");
        return StopGenerator(-1);
    }
    // Kept for the first ProcessCore: TransformFrame takes m_mutex itself, so calling it from here
    // would lock the mutex twice.
    m_firstFrame = std::move(item.second.frame);
    m_frameCount = 0;
    return 0;
}

void IpsController::FillRequestInfo(IIpsRequestGenerator::DataCollection &item, QirLoadReqeustInfo &info)
{
    info.firstAddr = AddrOf(item.firstBuffer);
    info.secondAddr = AddrOf(item.secondBuffer);
    info.thirdAddr = AddrOf(item.thirdBuffer);
    info.spareAddr = AddrOf(item.spareBuffer);
    info.firstSize = SizeOf(item.firstBuffer);
    info.secondSize = SizeOf(item.secondBuffer);
    info.thirdSize = SizeOf(item.thirdBuffer);
    info.spareSize = SizeOf(item.spareBuffer);
}

// For Start, which already holds the lock and can use the members directly. ProcessCore calls
// LoadRequestTo with its own copies instead.
int32_t IpsController::LoadRequest(IIpsRequestGenerator::DataCollection &item, IIpsRequestGenerator::RetStatus status)
{
    return LoadRequestTo(RunView{m_dataGenerator, m_session, m_bridge}, item, status);
}

int32_t IpsController::LoadRequestTo(const RunView &run, IIpsRequestGenerator::DataCollection &item,
                                     IIpsRequestGenerator::RetStatus status)
{
    // An item that carries only a frame leaves the published metadata alone.
    if (!item.HasBuffers()) {
        return 0;
    }
    IPS_CHECK_RETURN_RET(run.generator == nullptr || run.session == nullptr, QIRCResultFail);
    // A new table for each item, so no address or last-item mark of the item before can linger in
    // it.
    auto dtMgr = std::make_shared<HalCamera::DataTableManager>();
    if ((!dtMgr->CreateMetaData("DefaultMeta")) || (!dtMgr->CreateCapability("DefaultCapability"))) {
        IPS_GUARD_LOG_RET("(!dtMgr->CreateMetaData()) || (!dtMgr->CreateCapability())", "QIRCResultFail");
        return QIRCResultFail;
    }
    QirLoadReqeustInfo info;
    // Travels as a bare number without a reference, so it is valid only as long as the generator
    // keeps its request.
    info.qirRequest = reinterpret_cast<uint64_t>(run.generator->GetQirRequest().get());
    FillRequestInfo(item, info);
    if (!dtMgr->SetData<QirLoadReqeustInfo>(HalCamera::HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, info)) {
        IPS_LOGE("set load request info failed");
        return QIRCResultFail;
    }
    if (!dtMgr->SetData<uint64_t>(HalCamera::HAL_PRIVATE_QIR_REQ_ID, run.generator->GetReqId())) {
        IPS_GUARD_LOG_RET("!dtMgr->SetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, m_dataGenerator->GetReqId())",
                          "QIRCResultFail");
        return QIRCResultFail;
    }
    // Set only for the final item; for the others the entry is simply absent.
    if (status == RetStatus::FINISHED) {
        (void)dtMgr->SetData<bool>(HalCamera::HAL_PRIVATE_QIR_LAST_DATA, true);
    }
    (void)dtMgr->SetData<int32_t>(HalCamera::HAL_PRIVATE_QIR_AUX_VALUE, item.auxValue);
    if (run.session->LoadRequest(dtMgr) == 0) {
        return QIRCResultSuccess;
    }
    WarnIfVersionChanged(run.generator);
    IPS_LOGE("load request failed");
    return QIRCResultFail;
}

bool IpsController::TransformFrame(ImageEnhance::IpsBridge &bridge, std::shared_ptr<ImageEnhance::IpsFrame> frame)
{
    int32_t index = 0;
    uint64_t requestId = 0;
    {
        // Index and request id are taken in a short lock of their own, since the transform below
        // must run without it.
        platform::MutexLock lock(m_mutex);
        index = m_frameCount;
        requestId = m_dataGenerator != nullptr ? m_dataGenerator->GetReqId() : 0;
    }
    IPS_LOGI("process frame %{public}d", index);
    // The frame's size has to be read here, because the call below moves the frame away.
    IPS_IMAGE_TRACE_SLICE(requestId, yx::ImageTracePhases::FRAME_TRANSFORM,
                          {{yx::ImageTracePhases::ARG_FRAME, index},
                           {yx::ImageTracePhases::ARG_BYTES, static_cast<int64_t>(frame->Size())}});
    if (bridge.TransformFrame(std::move(frame)) != 0) {
        IPS_LOGE("transform frame failed");
        return false;
    }
    platform::MutexLock lock(m_mutex);
    // Only an accepted frame counts. The third frame is logged as 2 and raises the count to 3.
    ++m_frameCount;
    return true;
}

// Sends one item and returns the outcome code with a flag that tells whether more items follow.
std::pair<int32_t, bool> IpsController::ProcessCore()
{
    RunView run;
    std::shared_ptr<ImageEnhance::IpsFrame> firstFrame;
    {
        platform::MutexLock lock(m_mutex);
        // The copies keep generator, session and bridge alive for the whole step, whatever happens
        // to the members. Moving m_firstFrame out means that only the first step of a run sends
        // it.
        run = RunView{m_dataGenerator, m_session, m_bridge};
        firstFrame = std::move(m_firstFrame);
    }
    IPS_CHECK_RETURN_RET(run.generator == nullptr || run.bridge == nullptr, std::make_pair(-1, false));
    // Sent before the next item is fetched, which keeps the frames in the generator's order.
    if (firstFrame != nullptr && !TransformFrame(*run.bridge, std::move(firstFrame))) {
        return {-1, false};
    }
    // If Start already took the last item, a generator built on IpsRequestGeneratorBase repeats
    // FINISHED with an empty item. Nothing is then loaded or sent, and the step returns 0 with
    // false.
    IIpsRequestGenerator::Item item = run.generator->GetData();
    if (item.first == RetStatus::PAUSED) {
        IPS_LOGI("paused");
        return {2, false};
    }
    if (item.first == RetStatus::FAILED) {
        IPS_LOGE("get data failed");
        return {-1, false};
    }
    // Metadata goes ahead of the frame of the same item.
    if (LoadRequestTo(run, item.second, item.first) != 0) {
        return {-1, false};
    }
    if (item.second.frame != nullptr && !TransformFrame(*run.bridge, std::move(item.second.frame))) {
        return {-1, false};
    }
    return {0, item.first == RetStatus::OK};
}

int32_t IpsController::Process()
{
    YX_SCOPED_TIMER();
    // The abort flag is checked before each step, so an abort between two frames ends the run
    // without fetching another item.
    while (true) {
        {
            platform::MutexLock lock(m_mutex);
            if (TakeAbort("abort")) {
                return 1;
            }
        }
        const std::pair<int32_t, bool> step = ProcessCore();
        if (step.first != 0) {
            // A pause, code 2, is returned even when an abort is pending; the flag then remains
            // until Uninit clears it.
            platform::MutexLock lock(m_mutex);
            // The bridge ends a transform that an abort interrupted with a
            // failure; the run was aborted, not failed.
            if (step.first == -1 && TakeAbort("aborted")) {
                return 1;
            }
            return step.first;
        }
        if (!step.second) {
            break;
        }
    }
    platform::MutexLock lock(m_mutex);
    // Catches an abort that came during the last step although the bridge still accepted its
    // frame.
    return TakeAbort("aborted") ? 1 : 0;
}

int32_t IpsController::Stop()
{
    YX_SCOPED_TIMER();
    std::shared_ptr<ImageEnhance::IpsBridge> bridge;
    {
        platform::MutexLock lock(m_mutex);
        // Still set when the run ended between Start and the first ProcessCore, for example by an
        // abort.
        m_firstFrame.reset();
        if (m_dataGenerator != nullptr) {
            (void)m_dataGenerator->Stop();
        }
        bridge = m_bridge;
    }
    // The generator has been stopped by now even when this returns -1.
    IPS_CHECK_RETURN_RET(bridge == nullptr, -1);
    // Without the lock: the bridge delivers the result from here, and the
    // client may interrupt from inside that delivery.
    if (bridge->Stop() != 0) {
        IPS_LOGE("m_bridge Stop failed");
        return -1;
    }
    return 0;
}

// Runs on the message queue with the device id that Uninit captured. If a task for device 0 is
// overtaken by a complete run on device 1, m_status is false again but m_deviceId is 1, so the
// task leaves that session alone.
void IpsController::ReleaseSession(int32_t deviceId)
{
    {
        platform::MutexLock lock(m_mutex);
        if (m_status) {
            IPS_LOGI("m_status is running");
            return;
        }
        // A release that lost its race against a run on another device has
        // nothing of its own left to release.
        if (m_deviceId != deviceId) {
            return;
        }
        if (Server().DestroySession(deviceId) != 0) {
            IPS_LOGE("DestroySession for %{public}d failed", deviceId);
        }
        // Done even when the server reported an error, so the next run opens a new session rather
        // than reusing a doubtful one.
        DropSession();
        // With the handler gone, the next InitSessionAndBridge has nothing to cancel.
        m_releaseHandler.reset();
    }
    IPS_LOGI("IpsController release all resource success");
}

int32_t IpsController::Uninit()
{
    YX_SCOPED_TIMER();
    // Errors in this method are only logged, so that the release is still queued and the generator
    // let go.
    if (Server().Uninit() != 0) {
        IPS_LOGE("Uninit failed");
    }
    int32_t deviceId = -1;
    {
        platform::MutexLock lock(m_mutex);
        deviceId = m_deviceId;
    }
    if (Server().UnregisterCallback(CLIENT_NAME, deviceId) != 0) {
        IPS_LOGE("UnregisterCallback for %{public}d failed", deviceId);
    }
    std::shared_ptr<IIpsRequestGenerator> generator;
    {
        platform::MutexLock lock(m_mutex);
        // Cleared under the same lock that covers the queueing. Even with a delay of 0 the task
        // must wait for m_mutex, and then sees m_status false and m_releaseHandler set.
        m_status = false;
        // An abort that nobody consumed belongs to the run that ends here and must not hit the
        // next one.
        m_aborted = false;
        if (m_msgQueue != nullptr) {
            auto handler =
                std::make_shared<Ips::GeneralMsgHandler>([this, deviceId]() { ReleaseSession(deviceId); }, QUEUE_NAME);
            if (m_msgQueue->QueueMsg(handler, m_delayTime, 0) == 0) {
                m_releaseHandler = std::move(handler);
            }
        }
        // Leaves the member null, so Start fails until another Init has supplied a generator.
        generator = std::move(m_dataGenerator);
    }
    // The generator's last reference may go here; its thread ends outside the lock.
    generator.reset();
    return 0;
}

void IpsController::Abort(unsigned long timestamp)
{
    YX_SCOPED_TIMER();
    platform::MutexLock lock(m_mutex);
    // Until the first abort is consumed, a second one changes nothing, the timestamp included.
    if (m_aborted) {
        IPS_LOGI("aborted already, return");
        return;
    }
    m_abortTimestamp = timestamp;
    m_aborted = true;
    // With no bridge there is nothing to interrupt, but the flag stays set for the next Init,
    // Start or Process to find.
    if (m_bridge == nullptr) {
        IPS_LOGI("m_bridge is null");
        return;
    }
    IPS_LOGI("m_bridge Abort start");
    (void)m_bridge->Abort();
    IPS_LOGI("m_bridge Abort end");
}

int32_t IpsController::InitServer()
{
    YX_SCOPED_TIMER();
    // Freed on return, so the server must have finished with the bytes, or copied them, by the end
    // of its Init.
    std::unique_ptr<uint8_t[]> block;
    uint64_t size = 0;
    if (!IpsControllerFiles::ReadInitBlob(INIT_FILE_PATH, block, size)) {
        return -1;
    }
    if (Server().Init(block.get(), size) != 0) {
        IPS_LOGE("IpsServer Init failed");
        return -1;
    }
    return 0;
}
