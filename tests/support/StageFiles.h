#pragma once

// Writers of stage-file contents as the capture path of the host stores
// them: the stored-file wrapper (stage/StoredFileWriter.h) and capture
// request records made with the project's serializer. Header-only: they need
// the stored-file and serialization libraries, which tests/support does not
// link.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeFrameWriter.h"
#include "stage/StoredFileWriter.h"

namespace testsupport {

// A stored file holding `payload` with the given stored length, so damaged
// files can be written too.
inline std::string StoredFileWithLength(uint64_t storedLength, const std::string &payload)
{
    return yx::StoredFileWriter::EncodeWithLength(storedLength, payload);
}

inline std::string StoredFile(const std::string &payload)
{
    return yx::StoredFileWriter::Encode(payload);
}

// One extra buffer of a record: its kind (a yx::SerializeBufferType value) and id.
using RecordBuffer = std::pair<uint32_t, uint64_t>;

// The serialized form of a capture request record; empty when it cannot be encoded.
inline std::string RecordPayload(const ImageEnhance::QireCaptureRequest &request)
{
    return ImageEnhance::SerializeFrameWriter::RecordPayload(request);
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
