// stage-write: writes a stored capture request under a device root, the way
// the capture path of the host stores one, so that there is something to
// look at with stage-inspect or to start the service on. Writes with the
// capture writer: every file new and whole or not at all.
//
//   stage-write ROOT REQUEST_ID [TYPE:BUFFER_ID[:BYTES]]...
//
// The record goes to ROOT + the capture request directory + REQUEST_ID and
// names each buffer; each buffer gets an extra buffer file of BYTES payload
// bytes (default 64). TYPE is a buffer kind: 1 db info, 4 frame, 7 stat
// info, 8 raw. The buffers go first and the record last, so that a record
// is there only with everything it names; a name that is taken, or a file
// that cannot be written whole, ends the run with the files of this run
// removed again and exit status 1.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/DeviceRoot.h"
#include "request/RequestManager.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeFrameWriter.h"
#include "tools/capture-writer/CaptureWriter.h"
#include "tools/capture-writer/DeviceRootArgument.h"

namespace {

struct Buffer {
    uint32_t type = 0;
    uint64_t id = 0;
    uint64_t bytes = 64;
};

constexpr uint64_t MAX_BYTES = 1ULL << 30;

bool ParseNumber(const std::string &text, uint64_t &value)
{
    return RequestManager::ParseRequestId(text, value);
}

// TYPE:BUFFER_ID[:BYTES]
bool ParseBuffer(const std::string &text, Buffer &buffer)
{
    const size_t first = text.find(':');
    if (first == std::string::npos) {
        return false;
    }
    const size_t second = text.find(':', first + 1);
    uint64_t type = 0;
    if (!ParseNumber(text.substr(0, first), type) || type > UINT32_MAX ||
        !ParseNumber(text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1),
                     buffer.id)) {
        return false;
    }
    buffer.type = static_cast<uint32_t>(type);
    return second == std::string::npos ||
           (ParseNumber(text.substr(second + 1), buffer.bytes) && buffer.bytes <= MAX_BYTES);
}

// Writes each buffer's file, then the record; on a failure removes the
// files it wrote. A payload is made only when its file is written.
bool WriteAll(const std::vector<Buffer> &buffers, uint64_t requestId, const std::string &record)
{
    std::vector<std::string> written;
    auto write = [&written](const std::string &devicePath, const std::string &payload) {
        uint64_t bytes = 0;
        std::string error;
        if (capturewriter::CaptureWriter::WriteNewFile(devicePath, payload, bytes, error) != 0) {
            std::fprintf(stderr, "stage-write: %s\n", error.c_str());
            return false;
        }
        written.push_back(devicePath);
        return true;
    };
    bool ok = true;
    for (size_t i = 0; ok && i < buffers.size(); ++i) {
        const Buffer &buffer = buffers[i];
        ok = write(capturewriter::CaptureWriter::ExtraPath(buffer.id),
                   std::string(static_cast<size_t>(buffer.bytes), static_cast<char>('a' + buffer.id % 26)));
    }
    ok = ok && write(capturewriter::CaptureWriter::RecordPath(requestId), record);
    for (const std::string &path : written) {
        if (ok) {
            std::printf("%s\n", platform::DeviceRoot::Resolve(path).c_str());
        } else {
            std::error_code ec;
            std::filesystem::remove(platform::DeviceRoot::Resolve(path), ec);
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    uint64_t requestId = 0;
    if (argc < 3 || !ParseNumber(argv[2], requestId)) {
        std::fprintf(stderr, "usage: stage-write ROOT REQUEST_ID [TYPE:BUFFER_ID[:BYTES]]...\n");
        return 2;
    }
    const std::string root = argv[1];
    std::string error;
    if (!capturewriter::DeviceRootArgument::Check(root, error)) {
        std::fprintf(stderr, "stage-write: %s\n", error.c_str());
        return 2;
    }
    std::vector<Buffer> buffers;
    ImageEnhance::QireCaptureRequest request;
    request.SetFeatureId("feature");
    request.m_reqType = 1;
    for (int i = 3; i < argc; ++i) {
        Buffer buffer;
        if (!ParseBuffer(argv[i], buffer)) {
            std::fprintf(stderr, "stage-write: '%s' is not TYPE:BUFFER_ID[:BYTES]\n", argv[i]);
            return 2;
        }
        buffers.push_back(buffer);
        request.AddBuffer(buffer.type, buffer.id);
    }
    const std::string record = ImageEnhance::SerializeFrameWriter::RecordPayload(request);
    if (record.empty()) {
        std::fprintf(stderr, "stage-write: the record of request %s cannot be encoded\n", argv[2]);
        return 1;
    }
    platform::DeviceRoot::Set(root);
    return WriteAll(buffers, requestId, record) ? 0 : 1;
}
