// stage-write: writes a stored capture request under a device root, the way
// the capture path of the host stores one, so that there is something to
// look at with stage-inspect or to start the service on. Writes with the
// tools' one writer of stored requests (StoredRequestWriter): every file new
// and whole or not at all.
//
//   stage-write ROOT REQUEST_ID [TYPE:BUFFER_ID[:BYTES]]... [--frames N]
//
// The record goes to ROOT + the capture request directory + REQUEST_ID and
// names each buffer; each buffer gets an extra buffer file of BYTES payload
// bytes (default 64). TYPE is a buffer kind: 1 db info, 4 frame, 7 stat
// info, 8 raw. With --frames N each buffer file is a serialized stream of N
// frames of BYTES bytes instead, indexed by the record, as the capture path
// stores video captures. The buffers go first and the record last, so that a record
// is there only with everything it names; a name that is taken, or a file
// that cannot be written whole, ends the run with the files of this run
// removed again and exit status 1.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/DeviceRoot.h"
#include "request/RequestManager.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeAuxInfo.h"
#include "serialize/SerializeFrameWriter.h"
#include "serialize/SerializeTypes.h"
#include "tools/capture-writer/CaptureWriter.h"
#include "tools/capture-writer/DeviceRootArgument.h"
#include "tools/capture-writer/StoredRequestWriter.h"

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

constexpr uint64_t MAX_FRAMES = 64;
// Timestamps of the frames of a serialized stream: one frame every 33.3 ms.
constexpr uint64_t FIRST_TIMESTAMP = 1000000;
constexpr uint64_t FRAME_PERIOD = 33333;

const char *const USAGE = "usage: stage-write ROOT REQUEST_ID [TYPE:BUFFER_ID[:BYTES]]... [--frames N]\n";

std::string Pattern(uint64_t seed, uint64_t bytes)
{
    return std::string(static_cast<size_t>(bytes), static_cast<char>('a' + seed % 26));
}

// Writes each buffer's file, then the record that names them (or, with
// frames, indexes their serialized streams); on a failure removes the files
// it wrote. A buffer's content is made only when its file is written.
bool WriteAll(const std::vector<Buffer> &buffers, uint64_t requestId, uint64_t frames)
{
    capturewriter::StoredRequestWriter files;
    auto report = [&files](bool ok) {
        if (!ok) {
            std::fprintf(stderr, "stage-write: %s\n", files.Error().c_str());
        }
        return ok;
    };
    ImageEnhance::QireCaptureRequest request;
    request.SetFeatureId("feature");
    request.m_reqType = 1;
    std::vector<ImageEnhance::SerializeAuxInfo> streams;
    bool ok = true;
    for (size_t i = 0; ok && i < buffers.size(); ++i) {
        const Buffer &buffer = buffers[i];
        const std::string path = capturewriter::CaptureWriter::ExtraPath(buffer.id);
        if (frames == 0) {
            request.AddBuffer(buffer.type, buffer.id);
            ok = report(files.WriteStored(path, Pattern(buffer.id, buffer.bytes)));
            continue;
        }
        ImageEnhance::SerializeFrameWriter stream(static_cast<yx::SerializeBufferType>(buffer.type),
                                                  yx::BufferCompressType::COMPRESS_NONE, buffer.id);
        for (uint64_t f = 0; f < frames; ++f) {
            (void)stream.AddFrame(static_cast<unsigned int>(f), FIRST_TIMESTAMP + f * FRAME_PERIOD,
                                  Pattern(buffer.id + f, buffer.bytes));
        }
        streams.push_back(stream.GetAuxInfo());
        ok = report(files.WriteFile(path, stream.GetData()));
    }
    if (frames != 0) {
        request.SetSerializeInfos(streams);
    }
    const std::string record = ImageEnhance::SerializeFrameWriter::RecordPayload(request);
    if (ok && record.empty()) {
        std::fprintf(stderr, "stage-write: the record of request %llu cannot be encoded\n",
                     static_cast<unsigned long long>(requestId));
        ok = false;
    }
    ok = ok && report(files.WriteStored(capturewriter::CaptureWriter::RecordPath(requestId), record));
    if (!ok) {
        // The writer removes what it wrote.
        return false;
    }
    files.Keep();
    for (const std::string &path : files.Files()) {
        std::printf("%s\n", platform::DeviceRoot::Resolve(path).c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("%s", USAGE);
        std::printf(
            "Writes a stored capture request under the device root ROOT: one extra buffer file of\n"
            "BYTES payload bytes (default 64) per buffer, then the record naming them. TYPE is a\n"
            "buffer kind: 1 db info, 4 frame, 7 stat info, 8 raw. With --frames N (1..64) each\n"
            "buffer file is instead a serialized stream of N frames of BYTES bytes, which the\n"
            "record indexes (what stage-inspect frames reads). Every file is new: a name that is\n"
            "taken is an error. Exit status: 0 written, 1 not written (nothing of it is left),\n"
            "2 usage.\n");
        return 0;
    }
    uint64_t requestId = 0;
    if (argc < 3 || !ParseNumber(argv[2], requestId)) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    const std::string root = argv[1];
    std::string error;
    if (!capturewriter::DeviceRootArgument::Check(root, error)) {
        std::fprintf(stderr, "stage-write: %s\n", error.c_str());
        return 2;
    }
    std::vector<Buffer> buffers;
    uint64_t frames = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--frames") {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], frames) || frames == 0 || frames > MAX_FRAMES) {
                std::fprintf(stderr, "stage-write: --frames takes a count 1..%llu\n",
                             static_cast<unsigned long long>(MAX_FRAMES));
                return 2;
            }
            ++i;
            continue;
        }
        Buffer buffer;
        if (!ParseBuffer(argv[i], buffer)) {
            std::fprintf(stderr, "stage-write: '%s' is not TYPE:BUFFER_ID[:BYTES]\n", argv[i]);
            return 2;
        }
        buffers.push_back(buffer);
    }
    for (const Buffer &buffer : buffers) {
        if (frames != 0 && buffer.bytes * frames > MAX_BYTES) {
            std::fprintf(stderr, "stage-write: buffer %llu: %llu frames of %llu bytes are more than 1 GiB\n",
                         static_cast<unsigned long long>(buffer.id), static_cast<unsigned long long>(frames),
                         static_cast<unsigned long long>(buffer.bytes));
            return 2;
        }
    }
    platform::DeviceRoot::Set(root);
    return WriteAll(buffers, requestId, frames) ? 0 : 1;
}
