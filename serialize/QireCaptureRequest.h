#pragma once

// The stored record of one staged capture request: producing feature, camera
// device, software version, request type, the request's extra buffers and,
// per serialized buffer kind, where each frame lies in that kind's data file.
// The capture path of the host writes it; the request store and the IPS
// request generator decode it, the frame parser queries it.

#include <cstdint>
#include <string>
#include <vector>

#include "serialize/SerializeAuxInfo.h"
#include "serialize/SerializeTypes.h"
#include "serialize/serialize.h"

namespace ImageEnhance {

class QireCaptureRequest : public yx::ISerializer {
public:
    // One extra buffer of the request; 16 bytes, copied raw on the wire.
    struct BufferIdentify {
        BufferIdentify() = default;
        BufferIdentify(uint32_t bufferType, uint64_t id) : type(bufferType), bufferId(id) {}

        uint32_t type = 0;  // a yx::SerializeBufferType value
        uint32_t padding = 0;
        uint64_t bufferId = 0;
    };
    static_assert(sizeof(BufferIdentify) == 16, "BufferIdentify is 16 bytes on the wire");

    static constexpr const char *SYSTEM_VERSION_KEY = "const.product.software.version";

    QireCaptureRequest() = default;
    QireCaptureRequest(const QireCaptureRequest &) = default;
    QireCaptureRequest &operator=(const QireCaptureRequest &) = default;
    ~QireCaptureRequest() override = default;

    void GetSerializeSize(uint64_t &size) const override;
    int Serialize(yx::SerializeInfo &info) const override;
    int Deserialize(yx::DeserializeInfo &info) override;

    void SetFeatureId(const std::string &featureId) { m_featureId = featureId; }
    const std::string &GetFeatureId() const { return m_featureId; }
    // A bufferId of 0 names no buffer and is ignored.
    void AddBuffer(unsigned int type, uint64_t bufferId);
    void SetSerializeInfos(const std::vector<SerializeAuxInfo> &infos) { m_serializeInfos = infos; }

    std::vector<BufferIdentify> GetBufferIdentifies() const { return m_buffers; }
    // Ids of the extra buffers of one kind; capture requests only.
    std::vector<uint64_t> GetBuffers(unsigned int type) const;
    // Capture requests: every extra buffer; other types: every aux entry's id.
    std::vector<uint64_t> GetBuffers() const;
    std::vector<yx::SerializeBufferType> GetSerializeBufferTypes() const;
    // First aux entry of the kind; 0 when absent.
    uint64_t GetBufferId(yx::SerializeBufferType type) const;
    yx::BufferCompressType GetCompressType(yx::SerializeBufferType type) const;
    // Last aux entry of the kind; empty when absent.
    std::vector<uint64_t> GetOffsets(yx::SerializeBufferType type) const;
    std::vector<unsigned int> GetFrameIndices(yx::SerializeBufferType type) const;
    std::vector<uint64_t> GetFrameTimeStamps(yx::SerializeBufferType type) const;
    // Where frame `frameIndex` of the kind lies; the first aux entry of the
    // kind that holds the index wins. False, outputs untouched, when none.
    bool GetSerializeAddrInfo(yx::SerializeBufferType type, unsigned int frameIndex, uint64_t &timeStamp,
                              uint64_t &addrOffset, uint64_t &addrSize) const;
    // Dumps the record while the debug-log switch is on.
    void PrintInfo() const;

    static std::string GetSystemVersion();

    std::string m_featureId;
    int32_t m_deviceId = 0;
    std::string m_version;
    uint32_t m_reqType = 0;  // a QIRReqType value
    std::vector<BufferIdentify> m_buffers;
    std::vector<SerializeAuxInfo> m_serializeInfos;
};

}  // namespace ImageEnhance
