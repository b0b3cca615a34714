/*
 * Produces the input of one capture request as a series of items for the server, built from the
 * request's stored buffers. The constructor decodes the record into m_qirRequest, OnStart looks up
 * the store entry and the list of frame ids, and GenerateData then hands out one frame per call,
 * with the extra buffers attached to the first. OnStart has to succeed before GenerateData runs,
 * because the latter uses the record without checking it. Each loaded file leaves the request's
 * table and belongs to the item it travels in, so its memory is freed with that item's last user.
 */
#include "pipeline/CapIpsRequestGenerator.h"

#include <utility>

#include "common/ImageTrace.h"
#include "common/Type2InstMap.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsServer.h"
#include "pipeline/QirBufferInfoBuffer.h"
#include "platform/Log.h"
#include "request/BufferInfo.h"
#include "request/RequestData.h"
#include "request/RequestManager.h"
#include "serialize/QireCaptureRequest.h"

namespace {

constexpr const char *THERMAL_ESCAPE_FEATURE = "highThermalEscape";

// A server frame together with the loaded file its pixels are in.
struct FrameWithStorage {
    std::shared_ptr<ImageEnhance::IpsFrame> frame;
    std::shared_ptr<BufferInfo> storage;
};

// Loads one stored extra buffer and takes it out of the request's table, so
// that the caller alone holds its memory.
std::shared_ptr<BufferInfo> TakeLoaded(RequestData &requestData, uint64_t bufferId)
{
    // After a failed load nothing is taken, and the null returned here is the one failure sign
    // that both callers test.
    if (requestData.LoadExtraBuffer(bufferId) != 0) {
        return nullptr;
    }
    return requestData.TakeExtraBuffer(bufferId);
}

}  // namespace

// The result of InitQirRequest is dropped on purpose: a failure leaves m_qirRequest empty, and
// OnStart turns that into its own error.
CapIpsRequestGenerator::CapIpsRequestGenerator(uint64_t reqId, bool thermalEscape) : m_reqId(reqId)
{
    IPS_LOGI("enter");
    (void)InitQirRequest(QIRReqType::CAP, reqId);
    // Has to follow InitQirRequest, since it edits the decoded record.
    if (thermalEscape) {
        SetThermalEscape();
    }
}

// Stopping in the base destructor would be too late: by then this class's members are gone and
// virtual calls no longer reach its overrides.
CapIpsRequestGenerator::~CapIpsRequestGenerator()
{
    // The production thread calls into this object.
    (void)Stop();
}

void CapIpsRequestGenerator::SetThermalEscape()
{
    if (m_qirRequest == nullptr) {
        return;
    }
    // Copied before the overwrite, so that the log line can still show the old feature.
    const std::string old = m_qirRequest->GetFeatureId();
    m_qirRequest->SetFeatureId(THERMAL_ESCAPE_FEATURE);
    IPS_LOGW("Change feature %{public}s to %{public}s", old.c_str(), THERMAL_ESCAPE_FEATURE);
}

int32_t CapIpsRequestGenerator::OnStart()
{
    IPS_LOGI("enter");
    RequestManager *manager = yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP);
    m_requestData = manager != nullptr ? manager->GetRequestData(m_reqId) : nullptr;
    // Cleared first so that ids of an earlier start cannot remain when there is no record to read.
    m_frameBufferIds.clear();
    if (m_qirRequest != nullptr) {
        m_frameBufferIds =
            m_qirRequest->GetBuffers(static_cast<unsigned int>(yx::SerializeBufferType::SERIALIZE_FRAME));
    }
    // Also catches a record that failed to load, as the list then stays empty. This check is what
    // lets GenerateData dereference m_qirRequest freely.
    if (m_frameBufferIds.empty()) {
        IPS_LOGE("total frame num is zero");
        return 1;
    }
    // Frames are read through the request's entry in the store.
    if (m_requestData == nullptr) {
        IPS_LOGE("request data get failed for %{public}lu", m_reqId);
        return 1;
    }
    IPS_LOGI("total frame num:%{public}zu", m_frameBufferIds.size());
    m_frameIndex = 0;
    return 0;
}

void CapIpsRequestGenerator::OnStop()
{
    IPS_LOGI("enter");
    // From here on the buffer loads find no request data and report failure.
    m_requestData.reset();
}

IIpsRequestGenerator::Item CapIpsRequestGenerator::GenerateData()
{
    // Reached only by a call after the last frame was handed out; the item is empty then.
    if (m_frameIndex == m_frameBufferIds.size()) {
        IPS_LOGI("already finished");
        return Item(RetStatus::FINISHED, DataCollection());
    }
    DataCollection item;
    if (m_frameIndex == 0) {
        // The extra buffers go out once, with frame 0. A kind the request doesn't have leaves its
        // pointer empty and is no error, while one that fails to load fails the whole item.
        if (GenerateQirBuffer(yx::SerializeBufferType::SERIALIZE_DB_INFO, item.firstBuffer) != 0 ||
            GenerateQirBuffer(yx::SerializeBufferType::SERIALIZE_EXTRA_B, item.secondBuffer) != 0 ||
            GenerateQirBuffer(yx::SerializeBufferType::SERIALIZE_EXTRA_C, item.thirdBuffer) != 0) {
            return Item(RetStatus::FAILED, DataCollection());
        }
    }
    item.frame = GetFrame(m_frameBufferIds[m_frameIndex], m_qirRequest->m_deviceId);
    if (item.frame == nullptr) {
        IPS_LOGE("get frame %{public}u failed", m_frameIndex);
        return Item(RetStatus::FAILED, DataCollection());
    }
    IPS_LOGI("generate frame %{public}u success", m_frameIndex);
    ++m_frameIndex;
    // The last frame itself carries FINISHED. With 3 frames the calls return OK, OK, FINISHED,
    // each with a frame; with 1 frame the first call returns FINISHED together with the extra
    // buffers.
    const RetStatus status = m_frameIndex == m_frameBufferIds.size() ? RetStatus::FINISHED : RetStatus::OK;
    return Item(status, std::move(item));
}

int32_t CapIpsRequestGenerator::GenerateQirBuffer(yx::SerializeBufferType type, std::shared_ptr<QirBuffer> &buffer)
{
    const int32_t kind = static_cast<int32_t>(type);
    std::vector<uint64_t> ids = m_qirRequest->GetBuffers(static_cast<unsigned int>(type));
    if (ids.empty()) {
        IPS_LOGI("don't need type %{public}d", kind);
        return 0;
    }
    // Only the first id of the kind is used; further ones are ignored.
    std::shared_ptr<BufferInfo> loaded = m_requestData != nullptr ? TakeLoaded(*m_requestData, ids.front()) : nullptr;
    if (loaded == nullptr) {
        IPS_LOGE("can not find %{public}d buffer", kind);
        return 1;
    }
    buffer = std::make_shared<QirBufferInfoBuffer>(std::move(loaded));
    IPS_LOGI("type %{public}d generate success", kind);
    return 0;
}

std::shared_ptr<ImageEnhance::IpsFrame> CapIpsRequestGenerator::GetFrame(unsigned long bufferId, int deviceId)
{
    yx::ImageTrace::Slice read(m_reqId, yx::ImageTracePhases::FRAME_READ,
                               {{yx::ImageTracePhases::ARG_FRAME, m_frameIndex}});
    std::shared_ptr<BufferInfo> loaded = m_requestData != nullptr ? TakeLoaded(*m_requestData, bufferId) : nullptr;
    if (loaded == nullptr) {
        return nullptr;
    }
    read.EndArg(yx::ImageTracePhases::ARG_BYTES, static_cast<int64_t>(loaded->size));
    std::shared_ptr<ImageEnhance::IpsFrame> frame;
    const ImageEnhance::IpsFrameAddr addr{reinterpret_cast<uint64_t>(loaded->addr), loaded->size};
    (void)ImageEnhance::IpsServer::GetInstance()->DeserializeFrame(addr, deviceId, frame);
    // The call's return value is ignored, so an empty frame pointer is the only failure sign.
    if (frame == nullptr) {
        // A differing version only adds a hint to the log; the result is null either way.
        if (m_qirRequest->m_version != ImageEnhance::QireCaptureRequest::GetSystemVersion()) {
            IPS_LOGW("deserialization may fail due to system version change");
        }
        return nullptr;
    }
    // The server's frame points into the loaded file instead of copying it:
    // the frame handed on owns the loaded record, which goes with the frame's
    // last reference, after the server merged it.
    auto owner = std::make_shared<FrameWithStorage>(FrameWithStorage{std::move(frame), std::move(loaded)});
    // Fetched in its own statement because the next one moves owner, and function arguments have
    // no fixed evaluation order.
    ImageEnhance::IpsFrame *raw = owner->frame.get();
    // The aliasing constructor: the pointer shows the frame but counts references on owner, so
    // frame and storage live and go together.
    return std::shared_ptr<ImageEnhance::IpsFrame>(std::move(owner), raw);
}
