// stage-inspect store ROOT: lists the stored capture requests under a device
// root as one JSON object: per request (ascending id) its record's size and
// system version and each extra buffer the record names, with whether the
// buffer's file exists and its size. Names in the request directory that
// are not request ids are listed apart. Read only.
//
// A damaged record does not hide the rest of the store: every request is
// listed (a damaged one with its reason instead of its buffers), each reason
// also goes to standard error, and the exit status is 1 when any record was
// damaged or the root has no capture request directory (said on standard
// error; a missing root is said to be missing). Stage files are opened
// without blocking: a pipe named like a request is reported as damaged.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/ILogSink.h"
#include "platform/Log.h"
#include "request/RequestManager.h"
#include "request/StagePaths.h"
#include "request/StoredFileReader.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"
#include "tools/stage-inspect/InspectCommand.h"
#include "tools/stage-inspect/JsonText.h"

namespace inspect {

namespace {

// Keeps the decoder's first error line as the reason a record is damaged.
class DecodeErrorSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &record) override
    {
        if (record.level >= platform::LOG_ERROR && m_first.empty()) {
            m_first.assign(record.text + record.prefixLength, record.length - record.prefixLength);
        }
    }
    std::string Take()
    {
        std::string first;
        first.swap(m_first);
        return first;
    }

private:
    std::string m_first;
};

class DecodeSinkScope {
public:
    explicit DecodeSinkScope(platform::ILogSink *sink) : m_threshold(platform::Log::Threshold())
    {
        platform::Log::SetSink(sink);
        platform::Log::SetThreshold(platform::LOG_ERROR);
    }
    ~DecodeSinkScope()
    {
        platform::Log::SetSink(nullptr);
        platform::Log::SetThreshold(m_threshold);
    }
    DecodeSinkScope(const DecodeSinkScope &) = delete;
    DecodeSinkScope &operator=(const DecodeSinkScope &) = delete;

private:
    platform::LogLevel m_threshold;
};

// A regular file or a symbolic link: true with the size of the entry
// itself, as the service counts it. A link is never followed; `link` says
// whether it is one.
bool FileSize(const std::string &path, uint64_t &size, bool &link)
{
    struct stat st {};
    link = false;
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    link = S_ISLNK(st.st_mode);
    if (!link && !S_ISREG(st.st_mode)) {
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The service refuses a link in place of an extra buffer, and so does this
// listing: said on stderr and in the buffer's entry, and `damaged` set.
Json DescribeBuffers(const std::string &root, const ImageEnhance::QireCaptureRequest &request, bool &damaged)
{
    Json out = Json::array();
    for (const auto &buffer : request.GetBufferIdentifies()) {
        const std::string devicePath = PP_EXTRA_PATH + std::to_string(buffer.bufferId);
        uint64_t size = 0;
        bool link = false;
        const bool exists = FileSize(root + devicePath, size, link);
        Json entry = {{"type", buffer.type},
                      {"bufferId", buffer.bufferId},
                      {"path", JsonText(devicePath)},
                      {"exists", exists},
                      {"size", size}};
        if (link) {
            damaged = true;
            std::fprintf(stderr, "stage-inspect: extra buffer %s: a symbolic link, refused\n", devicePath.c_str());
            entry["damaged"] = JsonText("a symbolic link, refused");
        }
        out.push_back(std::move(entry));
    }
    return out;
}

int RunStore(const std::vector<std::string> &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: stage-inspect store ROOT\n");
        return EXIT_USAGE;
    }
    const std::string root = args[0];
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) {
        std::fprintf(stderr, "stage-inspect: %s does not exist\n", root.c_str());
        return EXIT_DAMAGED;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "stage-inspect: %s is not a directory\n", root.c_str());
        return EXIT_DAMAGED;
    }

    std::map<uint64_t, std::string> requestNames;
    std::vector<std::string> strayNames;
    // A root without the capture request directory is most likely the wrong
    // path: the store is listed as empty, but said so and not taken as fine.
    bool noRequestDir = false;
    {
        std::vector<std::string> names;
        if (platform::Env::Default()->ListDirectory(root + PP_REQUEST_PATH, names) != 0) {
            noRequestDir = true;
            std::fprintf(stderr, "stage-inspect: %s has no capture request directory %s\n", root.c_str(),
                         PP_REQUEST_PATH.c_str());
        }
        for (const std::string &name : names) {
            uint64_t id = 0;
            if (RequestManager::ParseRequestId(name, id)) {
                requestNames.emplace(id, name);
            } else {
                strayNames.push_back(name);
            }
        }
    }

    DecodeErrorSink sink;
    DecodeSinkScope scope(&sink);
    bool damaged = false;
    Json requests = Json::array();
    for (const auto &request : requestNames) {
        const std::string devicePath = PP_REQUEST_PATH + request.second;
        uint64_t fileSize = 0;
        bool link = false;
        (void)FileSize(root + devicePath, fileSize, link);
        Json entry = {{"requestId", request.first}, {"path", JsonText(devicePath)}, {"size", fileSize}};

        const yx::StoredFileReader reader = yx::StoredFileReader::Open(root + devicePath);
        std::vector<uint8_t> payload;
        std::string reason;
        ImageEnhance::QireCaptureRequest record;
        if (!reader.ReadPayload(payload)) {
            reason = reader.IsValid() ? std::string("payload cut short") : reader.Reason();
        } else {
            yx::DeserializeInfo info;
            info.buffer = payload.data();
            info.size = payload.size();
            info.index = 0;
            (void)sink.Take();
            if (record.Deserialize(info) != 0) {
                reason = sink.Take();
                if (reason.empty()) {
                    reason = "record does not decode";
                }
            }
        }
        if (!reason.empty()) {
            damaged = true;
            std::fprintf(stderr, "stage-inspect: request %s: %s\n", request.second.c_str(), reason.c_str());
            entry["damaged"] = JsonText(reason);
        } else {
            entry["m_version"] = JsonText(record.m_version);
            entry["m_reqType"] = record.m_reqType;
            entry["extraBuffers"] = DescribeBuffers(root, record, damaged);
        }
        requests.push_back(std::move(entry));
    }
    Json strays = Json::array();
    for (const std::string &name : strayNames) {
        strays.push_back(JsonText(name));
    }
    const Json out = {{"root", JsonText(root)},
                      {"requestPath", JsonText(PP_REQUEST_PATH)},
                      {"extraPath", JsonText(PP_EXTRA_PATH)},
                      {"requests", requests},
                      {"strayNames", strays}};
    std::printf("%s\n", Dump(out).c_str());
    return damaged || noRequestDir ? EXIT_DAMAGED : EXIT_OK;
}

}  // namespace

INSPECT_COMMAND(store, "store", "store ROOT", RunStore);

}  // namespace inspect
