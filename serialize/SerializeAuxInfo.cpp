/*
 * Encodes and decodes one aux entry: the kind, compression and buffer id of a data file, followed
 * by four parallel vectors with one element per frame. GetSerializer wraps the object in a
 * ParaInfoSerializer, which works on the object itself through m_info. The serializer's three
 * methods have to agree on the fields, so a new one goes into all of them, at the same place in
 * Serialize and Deserialize.
 */
#include "serialize/SerializeAuxInfo.h"

#include <new>

#include "platform/Log.h"

namespace ImageEnhance {

namespace {

// The type, the compression and the buffer id: 4 + 4 + 8 = 16 bytes.
constexpr uint64_t FIXED_PART_SIZE = sizeof(uint32_t) + sizeof(uint32_t) + sizeof(uint64_t);
constexpr uint64_t COUNT_SIZE = sizeof(uint64_t);

}  // namespace

// The serializer points at this object, so it must not outlive it. The result is null when the
// allocation fails and has to be tested before use.
std::unique_ptr<yx::ISerializer> SerializeAuxInfo::GetSerializer() const
{
    // The serializer also decodes into this object; constness only means
    // that building the serializer changes nothing.
    return std::unique_ptr<yx::ISerializer>(new (std::nothrow)
                                                ParaInfoSerializer(const_cast<SerializeAuxInfo *>(this)));
}

// Empties the per-frame vectors only; type, compression and buffer id keep their values.
void SerializeAuxInfo::Reset()
{
    m_frameIndex.clear();
    m_timeStamp.clear();
    m_addrOffset.clear();
    m_addrSize.clear();
}

// Adds to `size`, so that a record can sum its entries. Three frames add 16 + (8 + 12) + 3 * (8 +
// 24) = 132 bytes.
void SerializeAuxInfo::ParaInfoSerializer::GetSerializeSize(uint64_t &size) const
{
    size += FIXED_PART_SIZE;
    size += COUNT_SIZE + sizeof(unsigned int) * m_info->m_frameIndex.size();
    size += COUNT_SIZE + sizeof(uint64_t) * m_info->m_timeStamp.size();
    size += COUNT_SIZE + sizeof(uint64_t) * m_info->m_addrOffset.size();
    size += COUNT_SIZE + sizeof(uint64_t) * m_info->m_addrSize.size();
}

int SerializeAuxInfo::ParaInfoSerializer::Serialize(yx::SerializeInfo &info) const
{
    IPS_LOGD("enter");
    if (info.buffer == nullptr) {
        IPS_LOGE("buf is null");
        return -1;
    }
    uint64_t needed = 0;
    GetSerializeSize(needed);
    if (info.index > info.size || info.size - info.index < needed) {
        IPS_LOGE("size %{public}zu index %{public}zu, is not enough for %{public}zu", static_cast<size_t>(info.size),
                 static_cast<size_t>(info.index), static_cast<size_t>(needed));
        return -1;
    }
    int ret = yx::Serialize("m_serializeAuxInfo.m_serializeType", m_info->m_serializeType, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_serializeAuxInfo.m_compressType", m_info->m_compressType, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_serializeAuxInfo.m_bufferId", m_info->m_bufferId, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_serializeAuxInfo.m_frameIndex", m_info->m_frameIndex, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_serializeAuxInfo.m_timeStamp", m_info->m_timeStamp, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_serializeAuxInfo.m_addrOffset", m_info->m_addrOffset, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Serialize("m_serializeAuxInfo.m_addrSize", m_info->m_addrSize, info);
    if (ret != 0) {
        return ret;
    }
    IPS_LOGD("success");
    return 0;
}

// Fills the object behind m_info field by field and stops at the first failure, so an error leaves
// it partly replaced. The lengths of the four vectors aren't compared and may differ afterwards;
// readers such as GetSerializeAddrInfo allow for that.
int SerializeAuxInfo::ParaInfoSerializer::Deserialize(yx::DeserializeInfo &info)
{
    IPS_LOGD("enter");
    int ret = yx::Deserialize("m_serializeAuxInfo.m_serializeType", m_info->m_serializeType, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_serializeAuxInfo.m_compressType", m_info->m_compressType, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_serializeAuxInfo.m_bufferId", m_info->m_bufferId, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_serializeAuxInfo.m_frameIndex", m_info->m_frameIndex, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_serializeAuxInfo.m_timeStamp", m_info->m_timeStamp, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_serializeAuxInfo.m_addrOffset", m_info->m_addrOffset, info);
    if (ret != 0) {
        return ret;
    }
    ret = yx::Deserialize("m_serializeAuxInfo.m_addrSize", m_info->m_addrSize, info);
    if (ret != 0) {
        return ret;
    }
    IPS_LOGD("success");
    return 0;
}

}  // namespace ImageEnhance
