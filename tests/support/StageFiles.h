#pragma once

// Writers of stage-file contents as the capture path of the host stores
// them: the 8-byte little-endian length wrapper and capture request records
// made with the project's serializer. Header-only: the record writer needs
// the serialization library, which tests/support does not link.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"

namespace testsupport {

// An 8-byte little-endian length field followed by the payload; the stored
// length is given separately so damaged files can be written too.
inline std::string StoredFileWithLength(uint64_t storedLength, const std::string &payload)
{
    std::string bytes(8, '\0');
    for (size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((storedLength >> (8 * i)) & 0xFF);
    }
    return bytes + payload;
}

inline std::string StoredFile(const std::string &payload)
{
    return StoredFileWithLength(payload.size(), payload);
}

// One extra buffer of a record: its kind (a yx::SerializeBufferType value) and id.
using RecordBuffer = std::pair<uint32_t, uint64_t>;

// The serialized form of a capture request record; empty when it cannot be encoded.
inline std::string RecordPayload(const ImageEnhance::QireCaptureRequest &request)
{
    uint64_t size = 0;
    request.GetSerializeSize(size);
    std::string bytes(size, '\0');
    yx::SerializeInfo info;
    info.buffer = reinterpret_cast<uint8_t *>(&bytes[0]);
    info.size = size;
    info.index = 0;
    if (request.Serialize(info) != 0) {
        return std::string();
    }
    bytes.resize(info.index);
    return bytes;
}

// The serialized capture request record holding the given buffers.
inline std::string CaptureRecordPayload(const std::vector<RecordBuffer> &buffers, const std::string &version = "",
                                        uint32_t reqType = 1)
{
    ImageEnhance::QireCaptureRequest request;
    request.SetFeatureId("feature");
    request.m_version = version;
    request.m_reqType = reqType;
    for (const RecordBuffer &buffer : buffers) {
        request.AddBuffer(buffer.first, buffer.second);
    }
    return RecordPayload(request);
}

// A whole stored record file.
inline std::string CaptureRecordFile(const std::vector<RecordBuffer> &buffers, const std::string &version = "",
                                     uint32_t reqType = 1)
{
    return StoredFile(CaptureRecordPayload(buffers, version, reqType));
}

}  // namespace testsupport
