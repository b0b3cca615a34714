#include "pipeline/IpsRequestGeneratorBase.h"

#include <new>
#include <utility>

#include "common/ImageTrace.h"
#include "common/Type2InstMap.h"
#include "platform/Log.h"
#include "request/BufferInfo.h"
#include "request/RequestData.h"
#include "request/RequestManager.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"

IpsRequestGeneratorBase::~IpsRequestGeneratorBase()
{
    // The thread calls into the subclass, which is gone by now: subclasses
    // stop production in their own destructor.
    if (m_thread != nullptr) {
        IPS_LOGE("production thread still running at destruction");
        RequestStop();
        m_thread->WaitIdle();
        ProductionThread::Park(std::move(m_thread));
    }
}

int32_t IpsRequestGeneratorBase::InitQirRequest(QIRReqType type, uint64_t requestId)
{
    RequestManager *manager = yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(type);
    std::shared_ptr<RequestData> requestData = manager != nullptr ? manager->GetRequestData(requestId) : nullptr;
    if (requestData == nullptr) {
        IPS_LOGE("request data get failed for %{public}lu", requestId);
        return 1;
    }
    if (requestData->LoadRequestInfoBuffer(requestId) != 0) {
        IPS_LOGE("LoadRequestInfoBuffer failed for %{public}lu", requestId);
        return 1;
    }
    std::shared_ptr<BufferInfo> record = requestData->GetRequestInfoBuffer();
    // The loaded record is only needed for decoding.
    requestData->ReleaseRequestInfoBuffer();
    auto request =
        std::shared_ptr<ImageEnhance::QireCaptureRequest>(new (std::nothrow) ImageEnhance::QireCaptureRequest());
    if (request == nullptr) {
        IPS_LOGE("qir request make failed");
        return 1;
    }
    yx::DeserializeInfo info;
    if (record != nullptr) {
        info.buffer = static_cast<const uint8_t *>(record->addr);
        info.size = record->size;
    }
    if (record == nullptr || request->Deserialize(info) != 0) {
        IPS_LOGE("Deserialize failed");
        m_qirRequest.reset();
        return 1;
    }
    m_qirRequest = std::move(request);
    return 0;
}

int32_t IpsRequestGeneratorBase::Start()
{
    IPS_LOGI("enter");
    if (m_thread != nullptr) {
        IPS_LOGI("already started");
        return 0;
    }
    // The system may have no thread to give: that is a failed start, not an
    // exception through the caller.
    std::unique_ptr<ProductionThread> thread = ProductionThread::Take();
    if (thread == nullptr || !thread->Run([this]() { AsyncProcess(); })) {
        IPS_LOGE("production thread not started");
        ProductionThread::Park(std::move(thread));
        return -1;
    }
    m_thread = std::move(thread);
    IPS_LOGI("exit");
    return 0;
}

void IpsRequestGeneratorBase::Push(Item item, bool discard)
{
    // Dropped items are released after the lock: they may hold whole frames.
    std::deque<Item> dropped;
    {
        platform::MutexLock lock(m_mutex);
        if (discard) {
            dropped.swap(m_dataQueue);
        } else {
            while (m_dataQueue.size() >= READ_AHEAD && !m_stopFlag.load()) {
                m_roomCond.Wait(lock);
            }
            if (m_dataQueue.size() >= READ_AHEAD) {
                // Stop empties the queue anyway; the loop then ends with STOPPED.
                return;
            }
        }
        m_dataQueue.push_back(std::move(item));
        yx::ImageTrace::Counter(yx::ImageTracePhases::FRAMES_AHEAD, static_cast<int64_t>(m_dataQueue.size()));
    }
    // Woken after the lock is let go, so that the consumer does not wake only
    // to block on it: that second futex round was most of a frame's hand-off.
    // The generator outlives this call: Stop waits for the loop to return.
    m_dataCond.NotifyAll();
}

void IpsRequestGeneratorBase::AsyncProcess()
{
    if (OnStart() != 0) {
        Push(Item(RetStatus::FAILED, DataCollection()), false);
        OnStop();
        return;
    }
    while (true) {
        if (m_stopFlag.load()) {
            IPS_LOGI("stop");
            Push(Item(RetStatus::STOPPED, DataCollection()), true);
            break;
        }
        Item item = GenerateData();
        const RetStatus status = item.first;
        // A failure or a pause replaces what the consumer has not taken yet.
        Push(std::move(item), status == RetStatus::PAUSED || status == RetStatus::FAILED);
        IPS_LOGI("enter");
        if (status != RetStatus::OK) {
            break;
        }
    }
    // The loop returns and the thread waits, parked, for Stop to hand it on.
    OnStop();
}

void IpsRequestGeneratorBase::RequestStop()
{
    // Under the lock, so that a producer about to wait for room sees the flag.
    {
        platform::MutexLock lock(m_mutex);
        m_stopFlag.store(true);
    }
    m_roomCond.NotifyAll();
}

IIpsRequestGenerator::Item IpsRequestGeneratorBase::GetData()
{
    IPS_LOGI("enter");
    platform::MutexLock lock(m_mutex);
    if (m_lastStatus != RetStatus::OK) {
        return Item(m_lastStatus, DataCollection());
    }
    while (m_dataQueue.empty()) {
        m_dataCond.Wait(lock);
    }
    Item item = std::move(m_dataQueue.front());
    m_dataQueue.pop_front();
    yx::ImageTrace::Counter(yx::ImageTracePhases::FRAMES_AHEAD, static_cast<int64_t>(m_dataQueue.size()));
    m_lastStatus = item.first;
    lock.Unlock();
    // After the lock, as in Push.
    m_roomCond.NotifyAll();
    return item;
}

int32_t IpsRequestGeneratorBase::Stop()
{
    IPS_LOGI("enter");
    if (m_thread == nullptr) {
        IPS_LOGI("not start yet");
        return 0;
    }
    RequestStop();
    // The thread is parked again once the producing loop has returned.
    m_thread->WaitIdle();
    ProductionThread::Park(std::move(m_thread));
    m_stopFlag.store(false);
    std::deque<Item> dropped;
    {
        platform::MutexLock lock(m_mutex);
        dropped.swap(m_dataQueue);
        m_lastStatus = RetStatus::STOPPED;
    }
    IPS_LOGI("exit");
    return 0;
}
