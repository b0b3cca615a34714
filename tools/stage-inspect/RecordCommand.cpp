// stage-inspect record FILE: decodes a stored request record file and prints
// it as one JSON object keyed by the record's member names.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ILogSink.h"
#include "platform/Log.h"
#include "request/StoredFileReader.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"
#include "tools/stage-inspect/InspectCommand.h"
#include "tools/stage-inspect/Json.h"

namespace inspect {

namespace {

// Keeps the decoder's first error line as the reason a record is damaged,
// instead of letting log lines mix with the tool's own output.
class FirstErrorSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &record) override
    {
        if (record.level >= platform::LOG_ERROR && m_first.empty()) {
            m_first.assign(record.text + record.prefixLength, record.length - record.prefixLength);
        }
    }
    const std::string &First() const { return m_first; }
    void Clear() { m_first.clear(); }

private:
    std::string m_first;
};

class ScopedSink {
public:
    explicit ScopedSink(platform::ILogSink *sink) : m_threshold(platform::Log::Threshold())
    {
        platform::Log::SetSink(sink);
        platform::Log::SetThreshold(platform::LOG_ERROR);
    }
    ~ScopedSink()
    {
        platform::Log::SetSink(nullptr);
        platform::Log::SetThreshold(m_threshold);
    }
    ScopedSink(const ScopedSink &) = delete;
    ScopedSink &operator=(const ScopedSink &) = delete;

private:
    platform::LogLevel m_threshold;
};

template <class T>
std::string JsonList(const std::vector<T> &values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ",") + std::to_string(values[i]);
    }
    return out + "]";
}

std::string RecordJson(const yx::SerializeHeader &header, const ImageEnhance::QireCaptureRequest &request)
{
    std::string out = "{\"header\":{\"type\":" + std::to_string(header.type) +
                      ",\"length\":" + std::to_string(header.length) + ",\"crc\":" + std::to_string(header.crc) +
                      ",\"refCount\":" + std::to_string(header.refCount) + "}";
    out += ",\"m_version\":" + JsonString(request.m_version);
    out += ",\"m_featureId\":" + JsonString(request.m_featureId);
    out += ",\"m_deviceId\":" + std::to_string(request.m_deviceId);
    out += ",\"m_reqType\":" + std::to_string(request.m_reqType);
    out += ",\"m_buffers\":[";
    for (size_t i = 0; i < request.m_buffers.size(); ++i) {
        const auto &buffer = request.m_buffers[i];
        out += std::string(i == 0 ? "" : ",") + "{\"type\":" + std::to_string(buffer.type) +
               ",\"bufferId\":" + std::to_string(buffer.bufferId) + "}";
    }
    out += "],\"m_serializeInfos\":[";
    for (size_t i = 0; i < request.m_serializeInfos.size(); ++i) {
        const auto &aux = request.m_serializeInfos[i];
        out += std::string(i == 0 ? "" : ",") +
               "{\"m_serializeType\":" + std::to_string(static_cast<uint32_t>(aux.m_serializeType)) +
               ",\"m_compressType\":" + std::to_string(static_cast<uint32_t>(aux.m_compressType)) +
               ",\"m_bufferId\":" + std::to_string(aux.m_bufferId) + ",\"m_frameIndex\":" + JsonList(aux.m_frameIndex) +
               ",\"m_timeStamp\":" + JsonList(aux.m_timeStamp) + ",\"m_addrOffset\":" + JsonList(aux.m_addrOffset) +
               ",\"m_addrSize\":" + JsonList(aux.m_addrSize) + "}";
    }
    return out + "]}";
}

int RunRecord(const std::vector<std::string> &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: stage-inspect record FILE\n");
        return EXIT_USAGE;
    }
    const std::string &path = args[0];
    FirstErrorSink sink;
    ScopedSink scoped(&sink);
    // Never blocks on a pipe, and refuses what is not a regular file.
    const yx::StoredFileReader reader = yx::StoredFileReader::Open(path);
    std::vector<uint8_t> payload;
    if (!reader.ReadPayload(payload)) {
        const std::string reason = reader.IsValid() ? std::string("payload cut short") : reader.Reason();
        std::fprintf(stderr, "stage-inspect: %s: %s\n", path.c_str(), reason.c_str());
        return EXIT_DAMAGED;
    }

    sink.Clear();
    // The header is decoded on its own cursor only to show it: the record's
    // decoder reads and drops it.
    yx::SerializeHeader header;
    yx::DeserializeInfo headerInfo{payload.data(), payload.size(), 0};
    ImageEnhance::QireCaptureRequest request;
    yx::DeserializeInfo info{payload.data(), payload.size(), 0};
    if (yx::Deserialize("header", header, headerInfo) != 0 || request.Deserialize(info) != 0) {
        std::fprintf(stderr, "stage-inspect: %s: damaged record: %s\n", path.c_str(),
                     sink.First().empty() ? "decode failed" : sink.First().c_str());
        return EXIT_DAMAGED;
    }
    std::printf("%s\n", RecordJson(header, request).c_str());
    return EXIT_OK;
}

}  // namespace

INSPECT_COMMAND(record, "record", "record FILE", RunRecord);

}  // namespace inspect
