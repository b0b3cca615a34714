#pragma once

// The index of one serialized buffer kind inside a capture request record:
// which data file holds that kind and, frame by frame, where each frame's
// bytes lie in it. The four vectors are parallel (entry i of each describes
// the same frame); the capture side keeps them the same length.

#include <cstdint>
#include <memory>
#include <vector>

#include "serialize/SerializeTypes.h"
#include "serialize/serialize.h"

namespace ImageEnhance {

class SerializeAuxInfo {
public:
    // Encodes and decodes the members of one SerializeAuxInfo (no header, no
    // length prefix). Lives for one toolkit call.
    class ParaInfoSerializer : public yx::ISerializer {
    public:
        explicit ParaInfoSerializer(SerializeAuxInfo *info) : m_info(info) {}
        ~ParaInfoSerializer() override = default;
        void GetSerializeSize(uint64_t &size) const override;
        int Serialize(yx::SerializeInfo &info) const override;
        int Deserialize(yx::DeserializeInfo &info) override;

    private:
        SerializeAuxInfo *m_info;
    };

    // Built on the stack by the toolkit: no heap object per decoded entry.
    using LocalSerializer = ParaInfoSerializer;

    // Kind, compression, id and the four element counts.
    static constexpr uint64_t MIN_SERIALIZE_SIZE = 4 + 4 + 8 + 4 * 8;

    SerializeAuxInfo() = default;
    SerializeAuxInfo(const SerializeAuxInfo &) = default;
    SerializeAuxInfo &operator=(const SerializeAuxInfo &) = default;
    SerializeAuxInfo(SerializeAuxInfo &&) = default;
    SerializeAuxInfo &operator=(SerializeAuxInfo &&) = default;
    virtual ~SerializeAuxInfo() = default;

    // A new serializer bound to this object, owned by the caller; empty when
    // it cannot be made.
    virtual std::unique_ptr<yx::ISerializer> GetSerializer() const;

    void AddFrameIndex(unsigned int frameIndex) { m_frameIndex.push_back(frameIndex); }
    void AddTimeStamp(uint64_t timeStamp) { m_timeStamp.push_back(timeStamp); }
    void AddAddrOffSet(uint64_t addrOffset) { m_addrOffset.push_back(addrOffset); }
    void AddAddrSize(uint64_t addrSize) { m_addrSize.push_back(addrSize); }
    const std::vector<unsigned int> &GetFrameIndices() const { return m_frameIndex; }
    const std::vector<uint64_t> &GetTimeStamps() const { return m_timeStamp; }
    const std::vector<uint64_t> &GetAddrOffsets() const { return m_addrOffset; }
    const std::vector<uint64_t> &GetAddrSizes() const { return m_addrSize; }
    // Empties the four per-frame vectors; kind, compression and id stay.
    void Reset();

    yx::SerializeBufferType m_serializeType = static_cast<yx::SerializeBufferType>(0);
    yx::BufferCompressType m_compressType = yx::BufferCompressType::COMPRESS_NONE;
    uint64_t m_bufferId = 0;
    std::vector<unsigned int> m_frameIndex;
    std::vector<uint64_t> m_timeStamp;
    std::vector<uint64_t> m_addrOffset;
    std::vector<uint64_t> m_addrSize;
};

}  // namespace ImageEnhance
