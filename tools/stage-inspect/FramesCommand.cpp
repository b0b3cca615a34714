/*
 * Run decodes the stored record through LoadRecord, takes the timestamps from the command line or
 * from the record's own frame index, and starts the parser, whose producer shares the same request
 * object. The parser's progress is followed through its log: ParserLogSink counts entries queued
 * and dropped and keeps error lines, which later decide the exit status. The request's use_count
 * tells whether the producer still runs, so Run must hold just one reference to it. Sinks have to
 * be installed before the parser starts and stay until it is gone.
 */
#include "tools/stage-inspect/FramesCommand.h"

#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "platform/DeviceRoot.h"
#include "platform/ILogSink.h"
#include "platform/Log.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/QireSerializeParser.h"
#include "serialize/serialize.h"
#include "stage/StagePaths.h"
#include "stage/StoredFileReader.h"
#include "tools/stage-inspect/InspectCommand.h"
#include "tools/stage-inspect/ScopedLogSink.h"

namespace inspect {

namespace {

using Entry = std::shared_ptr<QireSerializeParser::SerializeFrameInfo>;

// The text is bounded by length, not by a terminator, so one shorter than the prefix is turned
// away before memcmp could read past its end.
bool StartsWith(const char *text, size_t length, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// Follows the parser through its log: the entries its producer queued and
// dropped, and the error lines that tell of damaged stage files. Lines of a
// lookup that simply found no match are not damage.
class ParserLogSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &record) override
    {
        const char *message = record.text + record.prefixLength;
        const size_t length = record.length - record.prefixLength;
        // These prefixes must match the parser's wording exactly. Run compares the two counters to
        // tell whether an entry is still waiting: a missed queue line would make it skip asks, and
        // a missed drop line would make it wait for nothing.
        if (StartsWith(message, length, "add serializeinfo succeed") ||
            StartsWith(message, length, "add serializeFrameInfo succeed")) {
            m_queued.fetch_add(1);
        } else if (StartsWith(message, length, "get deserialize info, front timestamp ")) {
            // Tested ahead of the level, so a drop is counted and never also kept as an error.
            m_dropped.fetch_add(1);
        } else if (record.level >= platform::LOG_ERROR &&
                   !StartsWith(message, length, "get deserialize info, front info timestamp is larger") &&
                   !StartsWith(message, length, "failed to get deserialize info")) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.emplace_back(message, length);
        }
    }
    uint64_t Queued() const { return m_queued.load(); }
    uint64_t Dropped() const { return m_dropped.load(); }
    std::vector<std::string> Errors()
    {
        // The caller gets a copy made under the lock, so it can walk the lines while Write goes on
        // appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    std::atomic<uint64_t> m_queued{0};
    std::atomic<uint64_t> m_dropped{0};
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
};

// Takes the lines of the debug switches' start-up: a device without their
// configuration file is no damage of the request.
class DiscardSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &) override {}
};

bool ParseU64(const std::string &text, uint64_t &value)
{
    // strtoull would accept leading blanks and a sign, and turn "-1" into the largest value, so
    // anything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoull reports overflow only through errno and leaves it alone on success, so a stale
    // value must be cleared. 18446744073709551615 passes; 18446744073709551616 sets ERANGE and
    // gives false.
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool ParseTimestamps(const std::string &list, std::vector<uint64_t> &timestamps)
{
    size_t start = 0;
    // The bound is inclusive so that a trailing comma is an error: in "10," the second turn starts
    // at 3, the size of the list, and ParseU64 refuses the empty piece. "10,20" yields 10 and 20,
    // then start is 6, past the size 5. An empty list fails on its first turn.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        end = end == std::string::npos ? list.size() : end;
        uint64_t value = 0;
        if (!ParseU64(list.substr(start, end - start), value)) {
            return false;
        }
        timestamps.push_back(value);
        start = end + 1;
    }
    return !timestamps.empty();
}

// A regular file or a link in its place: the reader refuses the link and
// says so, where skipping it would report no record at all.
bool IsRecordEntry(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

nlohmann::json Block(const void *addr, uint32_t size, bool present)
{
    if (!present) {
        return nullptr;
    }
    // This is zlib's starting value, 0, and it stays the result for a null or empty buffer, which
    // prints a crc32 of 0 instead of JSON null.
    uLong crc = crc32(0L, Z_NULL, 0);
    if (addr != nullptr && size != 0) {
        crc = crc32(crc, static_cast<const Bytef *>(addr), size);
    }
    return {{"size", size}, {"crc32", static_cast<uint64_t>(crc)}};
}

nlohmann::json Block(const std::shared_ptr<QirNormalBuffer> &buffer)
{
    // A missing buffer prints as null, which keeps it apart from one that exists with size 0.
    return buffer == nullptr ? nlohmann::json(nullptr) : Block(buffer->GetAddr(), buffer->GetSize(), true);
}

nlohmann::json Block(const std::shared_ptr<YxCamera::ICameraBuffer> &buffer)
{
    return buffer == nullptr ? nlohmann::json(nullptr)
                             : Block(buffer->GetVirtualAddress(), buffer->GetBufferSize(), true);
}

nlohmann::json EntryJson(const Entry &entry)
{
    if (entry == nullptr) {
        return nullptr;
    }
    return {{"frameIndex", entry->frameIndex},      {"timestamp", entry->timestamp},
            {"dbInfo", Block(entry->dbInfo)},       {"statInfo", Block(entry->statInfo)},
            {"frameInfo", Block(entry->frameInfo)}, {"rawBuffer", Block(entry->rawBuffer)}};
}

// The record of the request, looked for in each request type's directory.
bool LoadRecord(const std::string &root, const std::string &id, ImageEnhance::QireCaptureRequest &request,
                std::string &reason)
{
    // The first directory that holds an entry of this name settles the result: a record that
    // cannot be read or decoded there ends the search with its reason instead of trying the next
    // type.
    for (const auto &paths : QIR_PATH_MAP) {
        const std::string path = root + paths.second.requestPath + id;
        if (!IsRecordEntry(path)) {
            continue;
        }
        const yx::StoredFileReader reader = yx::StoredFileReader::Open(path);
        std::vector<uint8_t> payload;
        if (!reader.ReadPayload(payload)) {
            // A valid reader whose payload still fails to read has lost bytes after its checks;
            // otherwise the reader's own reason tells why the file was refused.
            reason = path + ": " + (reader.IsValid() ? std::string("payload cut short") : reader.Reason());
            return false;
        }
        yx::DeserializeInfo info{payload.data(), payload.size(), 0};
        if (request.Deserialize(info) != 0) {
            reason = path + ": damaged record";
            return false;
        }
        return true;
    }
    reason = "no record of request " + id + " under " + root;
    return false;
}

// Waits for the producer to end: its task holds the request until then.
void WaitForProducer(const std::shared_ptr<ImageEnhance::QireCaptureRequest> &request)
{
    // The caller's own reference accounts for the 1. The parameter is a reference for that reason:
    // a shared_ptr taken by value would add a count of its own and the loop would never end.
    while (request.use_count() > 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int FramesCommand::Run(const std::vector<std::string> &args)
{
    std::vector<uint64_t> timestamps;
    uint64_t requestId = 0;
    const bool shaped = args.size() == 2 || (args.size() == 4 && args[2] == "--timestamps");
    // The shape is tested first, so args[1] and args[3] are read only when they exist.
    if (!shaped || !ParseU64(args[1], requestId) || (args.size() == 4 && !ParseTimestamps(args[3], timestamps))) {
        std::fprintf(stderr, "usage: stage-inspect frames ROOT REQUEST_ID [--timestamps T1,T2,...]\n");
        return EXIT_USAGE;
    }
    const std::string &root = args[0];
    auto request = std::make_shared<ImageEnhance::QireCaptureRequest>();
    std::string reason;
    // ParseU64 let only digits through, so the id appended to a directory cannot hold a slash and
    // lead elsewhere. The text is used as typed: "007" looks for a file of that name, though
    // requestId is 7.
    if (!LoadRecord(root, args[1], *request, reason)) {
        std::fprintf(stderr, "stage-inspect: %s\n", reason.c_str());
        return EXIT_DAMAGED;
    }
    if (timestamps.empty()) {
        for (unsigned int frame : request->GetFrameIndices(yx::SerializeBufferType::SERIALIZE_FRAME)) {
            uint64_t ts = 0;
            uint64_t offset = 0;
            uint64_t size = 0;
            // A frame without an address entry adds no timestamp and so gets no element in the
            // output.
            if (request->GetSerializeAddrInfo(yx::SerializeBufferType::SERIALIZE_FRAME, frame, ts, offset, size)) {
                timestamps.push_back(ts);
            }
        }
    }

    if (request->GetSerializeBufferTypes().empty()) {
        std::fprintf(stderr,
                     "stage-inspect: request %s holds no serialized frame data (its record indexes no frame "
                     "stream); frames needs one, as stage-write ROOT ID TYPE:BUFFER_ID:BYTES --frames N writes\n",
                     args[1].c_str());
        return EXIT_DAMAGED;
    }

    // Set before the debug switches and the parser are used, so paths they resolve through
    // DeviceRoot fall under ROOT. LoadRecord did not depend on it, as it prepends root itself.
    platform::DeviceRoot::Set(root);
    // Read only: the parser's debug text stays closed whatever the device's
    // configuration says; its log is only followed here.
    DiscardSink discard;
    // Held by pointer so that it can end before the function does. It must be gone before `scope`
    // is built, because its destructor puts back the default sink and would otherwise disconnect
    // ParserLogSink.
    auto quiet = std::make_unique<ScopedLogSink>(&discard, platform::LOG_DEBUG);
    auto &debug = yx::Singleton<yx::QirDebugEnable>::GetInstance();
    quiet.reset();
    debug.g_qirTxtEnable.store(false);
    debug.g_qirLogEnable.store(true);
    ParserLogSink sink;
    ScopedLogSink scope(&sink, platform::LOG_DEBUG);

    // Declared after the sink and its scope, so on every return the parser is destroyed first and
    // its last log lines still reach a living sink.
    QireSerializeParser parser;
    if (parser.Start(request) != 0) {
        parser.Stop();
        std::vector<std::string> errors = sink.Errors();
        std::fprintf(stderr, "stage-inspect: request %s: %s\n", args[1].c_str(),
                     errors.empty() ? "the parser cannot start" : errors.front().c_str());
        return EXIT_DAMAGED;
    }
    nlohmann::json requests = nlohmann::json::array();
    uint64_t matched = 0;
    for (uint64_t ts : timestamps) {
        // Once the producer has ended and every entry is gone, an ask could
        // only wait out its second.
        const bool producerDone = request.use_count() == 1;
        // Read after producerDone on purpose: in the other order the producer could queue an entry
        // and end between the two reads, and that entry would be taken for absent. With 3 queued,
        // 1 dropped and 2 matched, 3 <= 1 + 2 says nothing is left; a fourth queued entry makes it
        // false.
        const bool listEmpty = sink.Queued() <= sink.Dropped() + matched;
        Entry entry;
        if (!(producerDone && listEmpty)) {
            entry = parser.GetDeSerializeInfo(static_cast<unsigned long>(requestId), ts);
        }
        matched += entry != nullptr ? 1 : 0;
        // A timestamp without an entry is still listed, with null, so the output keeps one element
        // per timestamp in the order asked.
        requests.push_back({{"timestamp", ts}, {"entry", EntryJson(entry)}});
    }
    parser.Stop();
    // Error lines may arrive until the producer lets go of the request, so this wait has to come
    // before Errors() is read, or late damage would be missing from the exit status.
    WaitForProducer(request);

    nlohmann::json out = {{"requestId", requestId}, {"requests", requests}};
    std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::vector<std::string> errors = sink.Errors();
    for (const std::string &error : errors) {
        std::fprintf(stderr, "stage-inspect: request %s: %s\n", args[1].c_str(), error.c_str());
    }
    return errors.empty() ? EXIT_OK : EXIT_DAMAGED;
}

INSPECT_COMMAND(frames, "frames", "frames ROOT REQUEST_ID [--timestamps T1,T2,...]", FramesCommand::Run);

}  // namespace inspect
