// stage-write: writes a stored capture request under a device root, the way
// the capture path of the host stores one, so that there is something to
// look at with stage-inspect or to start the service on. Uses the stage-file
// writers of the tests.
//
//   stage-write ROOT REQUEST_ID [TYPE:BUFFER_ID[:BYTES]]...
//
// The record goes to ROOT + the capture request directory + REQUEST_ID and
// names each buffer; each buffer gets an extra buffer file of BYTES payload
// bytes (default 64). TYPE is a buffer kind: 1 db info, 4 frame, 7 stat
// info, 8 raw.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "request/RequestManager.h"
#include "request/StagePaths.h"
#include "tests/support/StageFiles.h"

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

bool WriteBytes(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "stage-write: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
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
    std::vector<Buffer> buffers;
    std::vector<testsupport::RecordBuffer> named;
    for (int i = 3; i < argc; ++i) {
        Buffer buffer;
        if (!ParseBuffer(argv[i], buffer)) {
            std::fprintf(stderr, "stage-write: '%s' is not TYPE:BUFFER_ID[:BYTES]\n", argv[i]);
            return 2;
        }
        buffers.push_back(buffer);
        named.emplace_back(buffer.type, buffer.id);
    }
    bool ok = WriteBytes(root + PP_REQUEST_PATH + std::to_string(requestId), testsupport::CaptureRecordFile(named));
    for (const Buffer &buffer : buffers) {
        const std::string payload(static_cast<size_t>(buffer.bytes), static_cast<char>('a' + buffer.id % 26));
        ok = WriteBytes(root + PP_EXTRA_PATH + std::to_string(buffer.id), testsupport::StoredFile(payload)) && ok;
    }
    return ok ? 0 : 1;
}
