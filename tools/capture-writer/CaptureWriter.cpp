#include "tools/capture-writer/CaptureWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/DeviceRoot.h"
#include "platform/FdCloser.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeFrameWriter.h"
#include "serialize/SerializeTypes.h"
#include "stage/StagePaths.h"
#include "stage/StoredFileWriter.h"

namespace capturewriter {
namespace {

bool WriteAll(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where the file system has no unnamed files: the file is written under a
// temporary name in its directory and linked in under its own name, which,
// unlike a rename, never replaces a file that is there.
bool WriteByLink(const std::filesystem::path &path, const std::string &content, int &linkError)
{
    static std::atomic<uint64_t> counter{0};
    const std::filesystem::path temp =
        path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) + "." +
                              std::to_string(counter.fetch_add(1)) + ".tmp");
    bool ok = false;
    {
        platform::FdCloser fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ok = fd.Get() >= 0 && WriteAll(fd.Get(), content);
    }
    if (ok) {
        ok = link(temp.c_str(), path.c_str()) == 0;
        linkError = ok ? 0 : errno;
    }
    (void)unlink(temp.c_str());
    return ok;
}

// Writes a whole new file at a device path, creating its directories. The
// file appears under its name only once it is whole: it is written unnamed
// in its directory and linked in at the end, so a writer killed midway
// leaves neither a half-written record or buffer for the store to take, nor
// a stray temporary file. A path that is taken is an error: the writer
// never replaces a file it did not make.
bool WriteDeviceFile(const std::string &devicePath, const std::string &content, uint64_t &bytes, std::string &error)
{
    const std::filesystem::path path(platform::DeviceRoot::Resolve(devicePath));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    bool linked = false;
    bool tried = false;
    int linkError = 0;
    {
        platform::FdCloser fd(open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
        if (fd.Get() >= 0) {
            tried = true;
            if (WriteAll(fd.Get(), content)) {
                const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
                linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
                linkError = linked ? 0 : errno;
            }
        }
    }
    if (!tried) {
        linked = WriteByLink(path, content, linkError);
    }
    if (!linked) {
        error = linkError == EEXIST ? path.string() + " exists already; the writer never replaces a stage file"
                                    : "cannot write " + path.string();
        return false;
    }
    bytes += content.size();
    return true;
}

std::string ExtraPayload(uint32_t kind, uint32_t size, uint32_t seed)
{
    std::string payload(size, '\0');
    for (uint32_t i = 0; i < size; ++i) {
        payload[i] = static_cast<char>((kind * 31u + seed * 7u + i) & 0xFF);
    }
    return payload;
}

}  // namespace

std::string CaptureWriter::RecordPath(uint64_t requestId)
{
    return PP_REQUEST_PATH + std::to_string(requestId);
}

std::string CaptureWriter::ExtraPath(uint64_t bufferId)
{
    return PP_EXTRA_PATH + std::to_string(bufferId);
}

std::vector<uint8_t> CaptureWriter::FramePixels(const CaptureOptions &options, uint32_t index)
{
    const uint64_t size = ImageEnhance::IpsFrameFormat::PayloadSize(options.format, options.width, options.height);
    std::vector<uint8_t> pixels(size);
    const uint32_t base = options.seed * 13u + index * 37u;
    for (uint64_t i = 0; i < size; ++i) {
        pixels[i] = static_cast<uint8_t>((base + i * 7u + (i >> 8)) & 0xFF);
    }
    return pixels;
}

std::vector<uint8_t> CaptureWriter::MeanOf(const std::vector<std::vector<uint8_t>> &frames)
{
    if (frames.empty()) {
        return {};
    }
    const size_t count = frames.size();
    std::vector<uint8_t> mean(frames.front().size());
    for (size_t i = 0; i < mean.size(); ++i) {
        uint64_t sum = 0;
        for (const auto &frame : frames) {
            sum += frame[i];
        }
        mean[i] = static_cast<uint8_t>((sum + count / 2) / count);
    }
    return mean;
}

int32_t CaptureWriter::WriteNewFile(const std::string &devicePath, const std::string &content, uint64_t &bytes,
                                    std::string &error)
{
    return WriteDeviceFile(devicePath, content, bytes, error) ? 0 : -1;
}

int32_t CaptureWriter::Write(const CaptureOptions &options, WrittenCapture &written)
{
    std::vector<std::string> files;
    const int32_t ret = WriteFiles(options, written, files);
    if (ret != 0) {
        // Nothing half-stored stays behind.
        for (const std::string &file : files) {
            std::error_code ec;
            std::filesystem::remove(platform::DeviceRoot::Resolve(file), ec);
        }
        std::string error = std::move(written.error);
        written = WrittenCapture();
        written.error = std::move(error);
    }
    return ret;
}

int32_t CaptureWriter::WriteFiles(const CaptureOptions &options, WrittenCapture &written,
                                  std::vector<std::string> &files)
{
    written = WrittenCapture();
    written.requestId = options.requestId;
    const uint32_t frameCount =
        options.pixels.empty() ? options.frameCount : static_cast<uint32_t>(options.pixels.size());
    const uint64_t frameSize = ImageEnhance::IpsFrameFormat::PayloadSize(options.format, options.width, options.height);
    if (frameCount != 0 && frameSize == 0) {
        written.error = "the frame size is not valid for the format";
        return -1;
    }
    for (const std::vector<uint8_t> &pixels : options.pixels) {
        if (pixels.size() != frameSize) {
            written.error = "the given pixels do not fill a frame";
            return -1;
        }
    }
    // A failed write leaves nothing under the name, and a name that was
    // taken belongs to someone else: only the files written go on the list.
    auto store = [&files, &written](const std::string &devicePath, const std::string &payload) {
        const bool ok =
            WriteNewFile(devicePath, yx::StoredFileWriter::Encode(payload), written.bytesWritten, written.error) == 0;
        if (ok) {
            files.push_back(devicePath);
        }
        return ok;
    };
    uint64_t nextId = options.firstBufferId != 0 ? options.firstBufferId : options.requestId * 1000 + 1;
    ImageEnhance::QireCaptureRequest request;
    request.SetFeatureId(options.featureId);
    request.m_deviceId = options.deviceId;
    request.m_version = options.version;
    request.m_reqType = 1;

    for (uint32_t kind : options.extraKinds) {
        const uint64_t id = nextId++;
        if (!store(ExtraPath(id), ExtraPayload(kind, options.extraSize, options.seed))) {
            return -1;
        }
        request.AddBuffer(kind, id);
        written.extraIds[kind] = id;
    }
    const auto frameKind = static_cast<unsigned int>(yx::SerializeBufferType::SERIALIZE_FRAME);
    for (uint64_t id : options.sharedFrameIds) {
        request.AddBuffer(frameKind, id);
        written.frameIds.push_back(id);
    }
    for (uint32_t index = 0; index < frameCount; ++index) {
        const uint64_t id = nextId++;
        std::vector<uint8_t> pixels = !options.pixels.empty() ? options.pixels[index]
                                      : options.pixelSource   ? options.pixelSource(index)
                                                              : FramePixels(options, index);
        // Write refuses pixels of another size than the frame's.
        const std::vector<uint8_t> stored =
            ImageEnhance::IpsFrameFormat::Write(options.format, options.width, options.height, pixels);
        if (stored.empty() || !store(ExtraPath(id), std::string(stored.begin(), stored.end()))) {
            return -1;
        }
        request.AddBuffer(frameKind, id);
        written.frameIds.push_back(id);
        if (options.keepPixels) {
            written.framePixels.push_back(std::move(pixels));
        }
    }
    // The record goes last: once it is there, everything it names is too.
    const std::string record = ImageEnhance::SerializeFrameWriter::RecordPayload(request);
    if (record.empty() || !store(RecordPath(options.requestId), record)) {
        return -1;
    }
    return 0;
}

}  // namespace capturewriter
