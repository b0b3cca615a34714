// Fuzz target: decodes arbitrary bytes as a stored capture request record.
// Besides memory safety (the sanitizers) it checks that the decoder never
// moves its cursor past the data, that every query and the debug dump are
// safe on whatever a failed decode left behind, and that a record that
// decodes is written back byte for byte (only the header is rebuilt). Its
// outcome: how far the decoder got, and for a record what it holds.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "fuzz/FuzzOutcome.h"
#include "platform/ILogSink.h"
#include "platform/Log.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"

namespace {

// Formats every line (so that log arguments are evaluated) and drops it.
class DiscardSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &record) override { m_bytes += record.length; }

private:
    size_t m_bytes = 0;
};

DiscardSink g_sink;

constexpr yx::SerializeBufferType QUERIED_TYPES[] = {
    yx::SerializeBufferType::SERIALIZE_DB_INFO, yx::SerializeBufferType::SERIALIZE_FRAME,
    yx::SerializeBufferType::SERIALIZE_STAT_INFO, yx::SerializeBufferType::SERIALIZE_RAW};

void Query(const ImageEnhance::QireCaptureRequest &request)
{
    request.GetBuffers();
    request.GetBufferIdentifies();
    request.GetSerializeBufferTypes();
    for (yx::SerializeBufferType type : QUERIED_TYPES) {
        request.GetBuffers(static_cast<unsigned int>(type));
        request.GetBufferId(type);
        request.GetCompressType(type);
        request.GetOffsets(type);
        for (unsigned int index : request.GetFrameIndices(type)) {
            uint64_t ts = 0;
            uint64_t offset = 0;
            uint64_t size = 0;
            request.GetSerializeAddrInfo(type, index, ts, offset, size);
        }
        request.GetFrameTimeStamps(type);
    }
    request.PrintInfo();
}

// The fields a caller reads from a decoded record.
std::string Describe(const ImageEnhance::QireCaptureRequest &request, uint64_t consumed)
{
    std::string text = "decoded " + std::to_string(consumed) + " bytes: type " +
                       std::to_string(request.m_reqType) + ", version '" + fuzzsupport::Printable(request.m_version) + "', " +
                       std::to_string(request.GetBufferIdentifies().size()) + " buffers";
    for (yx::SerializeBufferType type : QUERIED_TYPES) {
        const std::vector<unsigned int> frames = request.GetFrameIndices(type);
        if (frames.empty()) {
            continue;
        }
        text += ", kind " + std::to_string(static_cast<int>(type)) + " id " + std::to_string(request.GetBufferId(type)) +
                " frames";
        for (unsigned int frame : frames) {
            uint64_t ts = 0;
            uint64_t offset = 0;
            uint64_t size = 0;
            (void)request.GetSerializeAddrInfo(type, frame, ts, offset, size);
            text += " " + std::to_string(frame) + "@" + std::to_string(offset) + "+" + std::to_string(size);
        }
    }
    return text;
}

void CheckRoundTrip(const ImageEnhance::QireCaptureRequest &request, const uint8_t *data, uint64_t consumed)
{
    uint64_t size = 0;
    request.GetSerializeSize(size);
    if (size != consumed) {
        std::abort();
    }
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    yx::SerializeInfo info{out.get(), size, 0};
    if (request.Serialize(info) != 0 || info.index != size) {
        std::abort();
    }
    constexpr size_t HEADER = sizeof(yx::SerializeHeader);
    if (std::memcmp(out.get() + HEADER, data + HEADER, static_cast<size_t>(size) - HEADER) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::Log::SetSink(&g_sink);
    platform::Log::SetThreshold(platform::LOG_DEBUG);
    // The debug dump runs only with its switch on.
    yx::Singleton<yx::QirDebugEnable>::GetInstance().g_qirLogEnable.store(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read one byte past the end is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(bytes.get(), data, size);
    }
    ImageEnhance::QireCaptureRequest request;
    yx::DeserializeInfo info{bytes.get(), size, 0};
    int ret = request.Deserialize(info);
    if (info.index > size) {
        std::abort();
    }
    Query(request);
    if (ret == 0) {
        CheckRoundTrip(request, bytes.get(), info.index);
        fuzzsupport::Outcome() = Describe(request, info.index);
    } else {
        fuzzsupport::Outcome() = "refused after " + std::to_string(info.index) + " bytes";
    }
    return 0;
}
