/*
 * Encodes, decodes and queries one capture request record. The wire order is header, version,
 * feature id, device id, request type, extra buffers, aux entries; GetSerializeSize, Serialize and
 * Deserialize each follow it and have to change together. The queries scan the aux entries in
 * order and match by buffer kind, so a kind that is listed twice is answered from the first or
 * from the last entry, depending on the method.
 */
#include "serialize/QireCaptureRequest.h"

#include <algorithm>

#include "common/QIRDefines.h"
#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "platform/Log.h"
#include "platform/ParameterReader.h"

namespace ImageEnhance {

namespace {

constexpr uint64_t HEADER_SIZE = sizeof(yx::SerializeHeader);
// Each string and vector is counted with an 8-byte length in front of its content, so an empty one
// still takes 8 bytes.
constexpr uint64_t COUNT_SIZE = sizeof(uint64_t);
// Request types whose extra buffers are listed in m_buffers: capture, and
// the capture-like type 3.
constexpr uint32_t REQ_TYPE_CAP = static_cast<uint32_t>(QIRReqType::CAP);
constexpr uint32_t REQ_TYPE_CAP_LIKE = 3;

bool ListsExtraBuffers(uint32_t reqType)
{
    return reqType == REQ_TYPE_CAP || reqType == REQ_TYPE_CAP_LIKE;
}

bool DebugLogOn()
{
    return yx::Singleton<yx::QirDebugEnable>::GetInstance().g_qirLogEnable.load();
}

// Gives a zero value past the end: for {5, 6}, position 1 gives 6 and position 2 gives 0.
template <class T>
T At(const std::vector<T> &values, size_t i)
{
    return i < values.size() ? values[i] : T{};
}

}  // namespace

// Adds to `size` instead of setting it, so the caller starts from 0 or from the bytes it already
// has. Version "1.0", feature id "ab", two extra buffers and one aux entry with three frames add
// 11 + 10 + 8 + (8 + 32) + 8 + 132 = 209 bytes on top of HEADER_SIZE.
void QireCaptureRequest::GetSerializeSize(uint64_t &size) const
{
    IPS_LOGD("enter");
    size += HEADER_SIZE;
    size += COUNT_SIZE + m_version.size();
    size += COUNT_SIZE + m_featureId.size();
    size += sizeof(m_deviceId) + sizeof(m_reqType);
    size += COUNT_SIZE + sizeof(BufferIdentify) * m_buffers.size();
    size += COUNT_SIZE;
    for (const auto &aux : m_serializeInfos) {
        SerializeAuxInfo::ParaInfoSerializer(const_cast<SerializeAuxInfo *>(&aux)).GetSerializeSize(size);
    }
    IPS_LOGD("end");
}

// Checks the room for the whole record first, so a buffer that is too small is refused before a
// byte is written. A field that fails later ends the call with its code, and what was written
// before it stays in the buffer.
int QireCaptureRequest::Serialize(yx::SerializeInfo &info) const
{
    IPS_LOGD("enter");
    if (info.buffer == nullptr) {
        IPS_LOGE("buf is null");
        return -1;
    }
    uint64_t needed = 0;
    GetSerializeSize(needed);
    // The index test comes first because the subtraction is unsigned: size 8 and index 10 would
    // wrap to a huge room. With size 300, index 100 and 209 needed, 200 bytes are left and the
    // call fails.
    if (info.index > info.size || info.size - info.index < needed) {
        IPS_LOGE("size %{public}zu index %{public}zu, is not enough for %{public}zu", static_cast<size_t>(info.size),
                 static_cast<size_t>(info.index), static_cast<size_t>(needed));
        return -1;
    }
    yx::SerializeHeader header;
    header.type = 0;
    // The length covers the header too, since GetSerializeSize starts with HEADER_SIZE.
    header.length = static_cast<uint32_t>(needed);
    header.crc = 0;
    header.refCount = 1;
    int ret = yx::Serialize("header", header, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_version", m_version, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_featureId", m_featureId, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_deviceId", m_deviceId, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_reqType", m_reqType, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_buffers", m_buffers, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_serializeInfos", m_serializeInfos, info);
    if (ret != 0) {
        return ret;
    }
    IPS_LOGD("success");
    return 0;
}

// Reads the fields in the order Serialize writes them. The first failure returns its code and
// leaves the fields read so far replaced, so after an error the record is a mix and not to be
// used.
int QireCaptureRequest::Deserialize(yx::DeserializeInfo &info)
{
    IPS_LOGD("enter");
    yx::SerializeHeader header;
    int ret = yx::Deserialize("header", header, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_version", m_version, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_featureId", m_featureId, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_deviceId", m_deviceId, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_reqType", m_reqType, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_buffers", m_buffers, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_serializeInfos", m_serializeInfos, info);
    if (ret != 0) {
        return ret;
    }
    IPS_LOGD("header type:%{public}d length:%{public}u refCount:%{public}d crc:%{public}u", header.type, header.length,
             header.refCount, header.crc);
    IPS_LOGD("success");
    return 0;
}

// Appends without looking for a duplicate: the same type and id added twice appear twice in
// GetBuffers.
void QireCaptureRequest::AddBuffer(unsigned int type, uint64_t bufferId)
{
    if (bufferId == 0) {
        return;
    }
    m_buffers.emplace_back(type, bufferId);
}

std::vector<uint64_t> QireCaptureRequest::GetBuffers(unsigned int type) const
{
    std::vector<uint64_t> ids;
    if (!ListsExtraBuffers(m_reqType)) {
        return ids;
    }
    for (const auto &buffer : m_buffers) {
        if (buffer.type == type) {
            ids.push_back(buffer.bufferId);
        }
    }
    return ids;
}

std::vector<uint64_t> QireCaptureRequest::GetBuffers() const
{
    std::vector<uint64_t> ids;
    if (ListsExtraBuffers(m_reqType)) {
        for (const auto &buffer : m_buffers) {
            ids.push_back(buffer.bufferId);
        }
        return ids;
    }
    for (const auto &aux : m_serializeInfos) {
        ids.push_back(aux.m_bufferId);
    }
    return ids;
}

// Gives one element per aux entry, so a kind listed twice appears twice. OpenSerializeFile copes
// by closing the second stream it opens for such a kind.
std::vector<yx::SerializeBufferType> QireCaptureRequest::GetSerializeBufferTypes() const
{
    std::vector<yx::SerializeBufferType> types;
    for (const auto &aux : m_serializeInfos) {
        types.push_back(aux.m_serializeType);
    }
    return types;
}

// 0 can stand for an absent kind because AddBuffer and OpenSerializeFile also treat it as no
// buffer.
uint64_t QireCaptureRequest::GetBufferId(yx::SerializeBufferType type) const
{
    for (const auto &aux : m_serializeInfos) {
        if (aux.m_serializeType == type) {
            return aux.m_bufferId;
        }
    }
    return 0;
}

// An absent kind and an uncompressed one give the same answer, so a caller that must tell them
// apart has to look at GetSerializeBufferTypes.
yx::BufferCompressType QireCaptureRequest::GetCompressType(yx::SerializeBufferType type) const
{
    for (const auto &aux : m_serializeInfos) {
        if (aux.m_serializeType == type) {
            return aux.m_compressType;
        }
    }
    return yx::BufferCompressType::COMPRESS_NONE;
}

// The loop doesn't stop at a match: each later entry of the kind replaces the result, even with an
// empty vector. GetFrameIndices and GetFrameTimeStamps work the same way, so the same position in
// the three results describes one frame, as long as the vectors of that entry are equally long.
std::vector<uint64_t> QireCaptureRequest::GetOffsets(yx::SerializeBufferType type) const
{
    std::vector<uint64_t> offsets;
    for (const auto &aux : m_serializeInfos) {
        if (aux.m_serializeType == type) {
            offsets = aux.m_addrOffset;
        }
    }
    return offsets;
}

std::vector<unsigned int> QireCaptureRequest::GetFrameIndices(yx::SerializeBufferType type) const
{
    std::vector<unsigned int> indices;
    for (const auto &aux : m_serializeInfos) {
        if (aux.m_serializeType == type) {
            indices = aux.m_frameIndex;
        }
    }
    return indices;
}

std::vector<uint64_t> QireCaptureRequest::GetFrameTimeStamps(yx::SerializeBufferType type) const
{
    std::vector<uint64_t> timeStamps;
    for (const auto &aux : m_serializeInfos) {
        if (aux.m_serializeType == type) {
            timeStamps = aux.m_timeStamp;
        }
    }
    return timeStamps;
}

bool QireCaptureRequest::GetSerializeAddrInfo(yx::SerializeBufferType type, unsigned int frameIndex,
                                              uint64_t &timeStamp, uint64_t &addrOffset, uint64_t &addrSize) const
{
    IPS_LOGD("begin to get serialize addr info, type: %{public}d, index: %{public}u", type, frameIndex);
    for (const auto &aux : m_serializeInfos) {
        if (aux.m_serializeType != type) {
            continue;
        }
        IPS_LOGD(
            "get serialize addr info, indexVec size: %{public}zu, timeStampVec size: %{public}zu, "
            "addrOffsetVec size:%{public}zu",
            aux.m_frameIndex.size(), aux.m_timeStamp.size(), aux.m_addrOffset.size());
        // Scanned by the timestamps, but a damaged record may hold shorter
        // parallel vectors: positions missing from any of them are skipped.
        size_t count =
            std::min({aux.m_timeStamp.size(), aux.m_frameIndex.size(), aux.m_addrOffset.size(), aux.m_addrSize.size()});
        // Position and frame index differ: with m_frameIndex {10, 12, 14}, index 12 is found at
        // position 1, and time, offset and size are taken from there. If m_addrOffset holds just
        // two elements, count is 2, index 14 isn't found here and the search goes on to the next
        // entry of the kind.
        for (size_t i = 0; i < count; ++i) {
            if (aux.m_frameIndex[i] != frameIndex) {
                continue;
            }
            timeStamp = aux.m_timeStamp[i];
            addrOffset = aux.m_addrOffset[i];
            addrSize = aux.m_addrSize[i];
            IPS_LOGD(
                "find serialize addr info, type: %{public}d, index: %{public}u, timestamp:%{public}lu, "
                "addr:%{public}lu, frameIndex %{public}zu, addrSize:%{public}zu",
                type, frameIndex, timeStamp, addrOffset, i, static_cast<size_t>(addrSize));
            return true;
        }
    }
    return false;
}

void QireCaptureRequest::PrintInfo() const
{
    if (DebugLogOn()) {
        IPS_LOGI("begin to print info");
    }
    if (DebugLogOn()) {
        IPS_LOGI("QireCaptureRequest, FeatureId:%{public}s", m_featureId.c_str());
    }
    if (DebugLogOn()) {
        IPS_LOGI("QireCaptureRequest, m_deviceId:%{public}d", m_deviceId);
    }
    if (DebugLogOn()) {
        IPS_LOGI("QireCaptureRequest, version:%{public}s", m_version.c_str());
    }
    if (DebugLogOn()) {
        IPS_LOGI("QireCaptureRequest, m_reqType:%{public}d", m_reqType);
    }
    for (const auto &aux : m_serializeInfos) {
        if (DebugLogOn()) {
            IPS_LOGI("QireCaptureRequest, serializeInfo bufferType :%{public}u", aux.m_serializeType);
        }
        if (DebugLogOn()) {
            IPS_LOGI("QireCaptureRequest, serializeInfo compressType:%{public}d", aux.m_compressType);
        }
        if (DebugLogOn()) {
            IPS_LOGI("QireCaptureRequest, serializeInfo BufferId:%{public}lu", aux.m_bufferId);
        }
        if (DebugLogOn()) {
            IPS_LOGI(
                "QireCaptureRequest, serializeInfo frameIndex size:%{public}zu, timeStamp.size:%{public}zu , "
                "addrOffset.size:%{public}zu",
                aux.m_frameIndex.size(), aux.m_timeStamp.size(), aux.m_addrOffset.size());
        }
        // Positions missing from a shorter parallel vector print as 0.
        for (size_t i = 0; i < aux.m_frameIndex.size(); ++i) {
            if (DebugLogOn()) {
                IPS_LOGI(
                    "QireCaptureRequest, serializeInfo frameIndex :%{public}u, timeStamp:%{public}lu, "
                    "addrOffset:%{public}lu, addrSize:%{public}lu",
                    aux.m_frameIndex[i], At(aux.m_timeStamp, i), At(aux.m_addrOffset, i), At(aux.m_addrSize, i));
            }
        }
    }
    if (DebugLogOn()) {
        IPS_LOGI("print info end");
    }
}

// A failed read is logged and gives an empty string, which a caller can't tell from a parameter
// that is set but empty.
std::string QireCaptureRequest::GetSystemVersion()
{
    std::string value;
    if (!platform::ParameterReader::GetText(SYSTEM_VERSION_KEY, value)) {
        IPS_LOGE("get key %{public}s failed", SYSTEM_VERSION_KEY);
        return "";
    }
    return value;
}

}  // namespace ImageEnhance
