// Fuzz target: the serialized frame parser on a generated request whose
// record and data file come from the input. Input layout: a 4-byte
// little-endian record length L, L bytes of a serialized capture request
// record, then the bytes of the data file. Every aux entry of the record is
// pointed at that one file (buffer id 1; a 0 id stays invalid), the request
// type is made capture or video, and each aux entry keeps at most 11 frames
// so that the producer never waits for a consumer.
//
// The parser is started, and once its producer task is done every queued
// entry is asked for by its own kind-4 timestamp, which never empties the
// list (so no call waits). Besides memory safety (the sanitizers) it checks
// that every entry handed out has its frame block, that the libdeflate and
// the zlib paths hand out the same entries byte for byte, and that no camera
// buffer outlives the parsers. Its outcome lists the entries handed out:
// frame index, timestamp, and each block's size and digest ("-" when absent).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "fuzz/FuzzOutcome.h"
#include "host/CameraBuffer.h"
#include "platform/DeviceRoot.h"
#include "platform/ILogSink.h"
#include "platform/Log.h"
#include "serialize/FrameInflater.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/QireSerializeParser.h"
#include "serialize/SerializeFrameWriter.h"
#include "serialize/SerializeParserEngine.h"
#include "serialize/serialize.h"
#include "stage/StagePaths.h"

namespace {

constexpr size_t MAX_FRAMES = 11;
constexpr uint64_t DATA_FILE_ID = 1;
constexpr const char ADDED_LINE[] = "add serializeinfo succeed";

// Formats every line (so that log arguments are evaluated), counts the
// entries the producer queued and drops the rest.
class CountingSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &record) override
    {
        const size_t messageLength = record.length - record.prefixLength;
        if (messageLength >= sizeof(ADDED_LINE) - 1 &&
            std::memcmp(record.text + record.prefixLength, ADDED_LINE, sizeof(ADDED_LINE) - 1) == 0) {
            m_added.fetch_add(1);
        }
    }
    void Reset() { m_added.store(0); }
    size_t Added() const { return m_added.load(); }

private:
    std::atomic<size_t> m_added{0};
};

CountingSink g_sink;

struct BlockDigest {
    bool present = false;
    std::string bytes;
    bool operator==(const BlockDigest &o) const { return present == o.present && bytes == o.bytes; }
};

struct EntryDigest {
    bool present = false;
    uint64_t frameIndex = 0;
    uint64_t timestamp = 0;
    BlockDigest dbInfo, statInfo, frameInfo, rawBuffer;
    bool operator==(const EntryDigest &o) const
    {
        return present == o.present && frameIndex == o.frameIndex && timestamp == o.timestamp && dbInfo == o.dbInfo &&
               statInfo == o.statInfo && frameInfo == o.frameInfo && rawBuffer == o.rawBuffer;
    }
};

// The engines may differ in one way only (see FrameInflater.h): a damaged
// stream that zlib refuses and libdeflate inflates, so the fast path hands
// out a block (or an entry) where the reference hands out none.
bool FastOnlyAddsTo(const BlockDigest &fast, const BlockDigest &zlib)
{
    return fast == zlib || (!zlib.present && fast.present);
}

bool OnlyTheKnownEngineDifference(const std::vector<EntryDigest> &fast, const std::vector<EntryDigest> &zlib)
{
    if (fast.size() != zlib.size()) {
        return false;
    }
    for (size_t i = 0; i < fast.size(); ++i) {
        const EntryDigest &f = fast[i];
        const EntryDigest &z = zlib[i];
        if (f == z || (!z.present && f.present)) {
            continue;
        }
        if (!f.present || !z.present || f.frameIndex != z.frameIndex || f.timestamp != z.timestamp ||
            !FastOnlyAddsTo(f.dbInfo, z.dbInfo) || !FastOnlyAddsTo(f.statInfo, z.statInfo) ||
            !FastOnlyAddsTo(f.frameInfo, z.frameInfo) || !FastOnlyAddsTo(f.rawBuffer, z.rawBuffer)) {
            return false;
        }
    }
    return true;
}

template <class Buffer>
BlockDigest Digest(const std::shared_ptr<Buffer> &buffer)
{
    BlockDigest digest;
    if (buffer == nullptr) {
        return digest;
    }
    digest.present = true;
    const void *addr = nullptr;
    uint32_t size = 0;
    if constexpr (std::is_same_v<Buffer, YxCamera::ICameraBuffer>) {
        addr = buffer->GetVirtualAddress();
        size = buffer->GetBufferSize();
    } else {
        addr = buffer->GetAddr();
        size = buffer->GetSize();
    }
    if (addr != nullptr) {
        digest.bytes.assign(static_cast<const char *>(addr), size);
    } else if (size != 0) {
        std::abort();
    }
    return digest;
}

// The temporary device root, removed at exit like the other targets' roots.
struct RootDir {
    ~RootDir()
    {
        std::error_code ec;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ec);
        }
    }
    std::string path;
};
RootDir g_rootDir;

void MakeRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ips-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    g_rootDir.path = pattern;
    platform::DeviceRoot::Set(pattern);
    for (const auto &paths : QIR_PATH_MAP) {
        std::error_code ec;
        std::filesystem::create_directories(platform::DeviceRoot::Resolve(paths.second.extraPath), ec);
        if (ec) {
            std::abort();
        }
    }
}

void Normalize(ImageEnhance::QireCaptureRequest &request)
{
    if (request.m_reqType != static_cast<uint32_t>(QIRReqType::VID)) {
        request.m_reqType = static_cast<uint32_t>(QIRReqType::CAP);
    }
    for (auto &aux : request.m_serializeInfos) {
        if (aux.m_bufferId != 0) {
            aux.m_bufferId = DATA_FILE_ID;
        }
        if (aux.m_frameIndex.size() > MAX_FRAMES) {
            aux.m_frameIndex.resize(MAX_FRAMES);
        }
        if (aux.m_timeStamp.size() > MAX_FRAMES) {
            aux.m_timeStamp.resize(MAX_FRAMES);
        }
    }
}

void WaitForProducer(const std::shared_ptr<ImageEnhance::QireCaptureRequest> &request)
{
    // The producer task holds the request until it returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (request.use_count() > 1) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

std::string Describe(const char *name, const BlockDigest &block)
{
    if (!block.present) {
        return std::string(" ") + name + "-";
    }
    return std::string(" ") + name + std::to_string(block.bytes.size()) + ":" +
           fuzzsupport::Digest(block.bytes.data(), block.bytes.size());
}

std::string Describe(const std::vector<EntryDigest> &entries)
{
    std::string text = "entries " + std::to_string(entries.size());
    for (const EntryDigest &entry : entries) {
        if (!entry.present) {
            text += "; none";
            continue;
        }
        text += "; f" + std::to_string(entry.frameIndex) + "@" + std::to_string(entry.timestamp) +
                Describe("db", entry.dbInfo) + Describe("st", entry.statInfo) + Describe("fr", entry.frameInfo) +
                Describe("raw", entry.rawBuffer);
    }
    return text;
}

std::vector<EntryDigest> Run(const ImageEnhance::QireCaptureRequest &record, yx::FrameInflater::Engine engine)
{
    auto request = std::make_shared<ImageEnhance::QireCaptureRequest>(record);
    std::vector<EntryDigest> entries;
    QireSerializeParser parser;
    if (yx::SerializeParserEngine::Select(parser, engine) != 0) {
        std::abort();
    }
    g_sink.Reset();
    if (parser.Start(request) == 0) {
        WaitForProducer(request);
        const size_t added = g_sink.Added();
        std::vector<unsigned int> frames = request->GetFrameIndices(yx::SerializeBufferType::SERIALIZE_FRAME);
        if (added > frames.size()) {
            std::abort();
        }
        for (size_t i = 0; i < added; ++i) {
            uint64_t ts = 0;
            uint64_t offset = 0;
            uint64_t size = 0;
            (void)request->GetSerializeAddrInfo(yx::SerializeBufferType::SERIALIZE_FRAME, frames[i], ts, offset, size);
            auto info = parser.GetDeSerializeInfo(7, ts);
            EntryDigest digest;
            if (info != nullptr) {
                if (info->frameInfo == nullptr) {
                    std::abort();
                }
                digest.present = true;
                digest.frameIndex = info->frameIndex;
                digest.timestamp = info->timestamp;
                digest.dbInfo = Digest(info->dbInfo);
                digest.statInfo = Digest(info->statInfo);
                digest.frameInfo = Digest(info->frameInfo);
                digest.rawBuffer = Digest(info->rawBuffer);
            }
            entries.push_back(digest);
        }
    }
    parser.Stop();
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    MakeRoot();
    platform::Log::SetSink(&g_sink);
    platform::Log::SetThreshold(platform::LOG_DEBUG);
    yx::Singleton<yx::QirDebugEnable>::GetInstance().g_qirLogEnable.store(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Outcome() = "no record";
    if (size < 4) {
        return 0;
    }
    const uint64_t recordLength = static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8 |
                                  static_cast<uint64_t>(data[2]) << 16 | static_cast<uint64_t>(data[3]) << 24;
    if (recordLength > size - 4) {
        return 0;
    }
    ImageEnhance::QireCaptureRequest record;
    yx::DeserializeInfo info{data + 4, recordLength, 0};
    if (record.Deserialize(info) != 0) {
        fuzzsupport::Outcome() = "record refused";
        return 0;
    }
    Normalize(record);
    {
        const std::string path = platform::DeviceRoot::Resolve(
            ImageEnhance::SerializeFrameWriter::DataFilePath(record.m_reqType, DATA_FILE_ID));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + 4 + recordLength),
                  static_cast<std::streamsize>(size - 4 - recordLength));
        if (!out) {
            std::abort();
        }
    }
    const uint64_t liveBefore = YxCamera::CameraBufferInterface::LiveBufferCount();
    std::vector<EntryDigest> zlib = Run(record, yx::FrameInflater::Engine::ZLIB);
    if (yx::FrameInflater::HasLibdeflate()) {
        std::vector<EntryDigest> fast = Run(record, yx::FrameInflater::Engine::LIBDEFLATE);
        if (!OnlyTheKnownEngineDifference(fast, zlib)) {
            std::abort();
        }
    }
    if (YxCamera::CameraBufferInterface::LiveBufferCount() != liveBefore) {
        std::abort();
    }
    fuzzsupport::Outcome() = Describe(zlib);
    return 0;
}
