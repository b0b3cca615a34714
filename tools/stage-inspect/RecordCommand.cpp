// stage-inspect record FILE: decodes a stored request record file and prints
// it as one JSON object keyed by the record's member names.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"
#include "stage/StoredFileReader.h"
#include "tools/stage-inspect/FirstErrorSink.h"
#include "tools/stage-inspect/InspectCommand.h"
#include "tools/stage-inspect/JsonText.h"
#include "tools/stage-inspect/ScopedLogSink.h"

namespace inspect {

namespace {

// Copies the decoded fields into ordered JSON, so the members print in the order written here. The
// two text fields go through JsonText because a damaged record can hold invalid UTF-8.
Json RecordJson(const yx::SerializeHeader &header, const ImageEnhance::QireCaptureRequest &request)
{
    // Made an array explicitly: a default Json is null, and a record without buffers would print
    // null instead of [].
    Json buffers = Json::array();
    for (const auto &buffer : request.m_buffers) {
        buffers.push_back({{"type", buffer.type}, {"bufferId", buffer.bufferId}});
    }
    Json infos = Json::array();
    for (const auto &aux : request.m_serializeInfos) {
        infos.push_back({{"m_serializeType", static_cast<uint32_t>(aux.m_serializeType)},
                         {"m_compressType", static_cast<uint32_t>(aux.m_compressType)},
                         {"m_bufferId", aux.m_bufferId},
                         {"m_frameIndex", aux.m_frameIndex},
                         {"m_timeStamp", aux.m_timeStamp},
                         {"m_addrOffset", aux.m_addrOffset},
                         {"m_addrSize", aux.m_addrSize}});
    }
    return {{"header",
             {{"type", header.type}, {"length", header.length}, {"crc", header.crc}, {"refCount", header.refCount}}},
            {"m_version", JsonText(request.m_version)},
            {"m_featureId", JsonText(request.m_featureId)},
            {"m_deviceId", request.m_deviceId},
            {"m_reqType", request.m_reqType},
            {"m_buffers", buffers},
            {"m_serializeInfos", infos}};
}

// Reads the payload, decodes it twice, once for the header and once for the whole record, and
// prints only when both succeed, so a damaged file leaves standard output empty.
int RunRecord(const std::vector<std::string> &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: stage-inspect record FILE\n");
        return EXIT_USAGE;
    }
    const std::string &path = args[0];
    FirstErrorSink sink;
    // Declared after the sink, so it detaches the sink before that is destroyed.
    ScopedLogSink scoped(&sink, platform::LOG_ERROR);
    // Never blocks on a pipe, and refuses what is not a regular file.
    const yx::StoredFileReader reader = yx::StoredFileReader::Open(path);
    std::vector<uint8_t> payload;
    if (!reader.ReadPayload(payload)) {
        // A valid reader that cannot deliver its payload has no reason of its own to give, hence
        // the fixed text.
        const std::string reason = reader.IsValid() ? std::string("payload cut short") : reader.Reason();
        std::fprintf(stderr, "stage-inspect: %s: %s\n", path.c_str(), reason.c_str());
        return EXIT_DAMAGED;
    }

    (void)sink.Take();
    // The header is decoded on its own cursor only to show it: the record's
    // decoder reads and drops it.
    yx::SerializeHeader header;
    // Both cursors point into payload, which must stay unchanged until decoding is over.
    yx::DeserializeInfo headerInfo{payload.data(), payload.size(), 0};
    ImageEnhance::QireCaptureRequest request;
    // Starts again at 0: carrying on with headerInfo would put the record's decoder past the
    // header it reads first.
    yx::DeserializeInfo info{payload.data(), payload.size(), 0};
    if (yx::Deserialize("header", header, headerInfo) != 0 || request.Deserialize(info) != 0) {
        // Lines logged while the file was being read were dropped above, so this one comes from
        // the decoding.
        const std::string first = sink.Take();
        std::fprintf(stderr, "stage-inspect: %s: damaged record: %s\n", path.c_str(),
                     first.empty() ? "decode failed" : first.c_str());
        return EXIT_DAMAGED;
    }
    std::printf("%s\n", Dump(RecordJson(header, request)).c_str());
    return EXIT_OK;
}

}  // namespace

INSPECT_COMMAND(record, "record", "record FILE", RunRecord);

}  // namespace inspect
