/*
 * Turns the options of one capture into buffer files and the record that names them. Write owns
 * the file writer and lends it to WriteFiles, which checks the sizes and then stores extra
 * buffers, new frames and the record, drawing the ids of new buffers from one rising counter.
 * Shared frames add an id to the record but no file. Keep is reached only on full success; on
 * failure the file writer's destructor removes what was stored.
 */
#include "tools/capture-writer/CaptureWriter.h"

#include <string>
#include <utility>

#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeFrameWriter.h"
#include "serialize/SerializeTypes.h"
#include "stage/StagePaths.h"
#include "tools/capture-writer/StoredRequestWriter.h"

namespace capturewriter {
namespace {

// Kind and seed set the first byte and each further byte is one higher, modulo 256: kind 2 with
// seed 1 starts at 2 * 31 + 7 = 69, then 70, 71.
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
        // The i >> 8 term keeps the pattern from repeating every 256 bytes, since 256 * 7 is 0
        // modulo 256. With seed 1 and index 2 the base is 87, so byte 0 is 87 and byte 256 is 88.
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
            // The first frame sets the length, so the others must be at least as long; nothing
            // here checks it.
            sum += frame[i];
        }
        // Adding half the count before dividing rounds to nearest, halves upwards for an even
        // count: a sum of 10 over 4 frames gives (10 + 2) / 4 = 3.
        mean[i] = static_cast<uint8_t>((sum + count / 2) / count);
    }
    return mean;
}

int32_t CaptureWriter::Write(const CaptureOptions &options, WrittenCapture &written)
{
    // Nothing half-stored stays behind: the files go with the writer unless kept.
    StoredRequestWriter files;
    const int32_t ret = WriteFiles(options, written, files);
    if (ret != 0) {
        // The size checks leave their message in written.error, while a failed store leaves it in
        // the file writer. It is taken out before the reset below, which drops the ids of files
        // about to be removed.
        std::string error = written.error.empty() ? files.Error() : std::move(written.error);
        written = WrittenCapture();
        written.error = std::move(error);
        return ret;
    }
    files.Keep();
    written.bytesWritten = files.Bytes();
    return 0;
}

int32_t CaptureWriter::WriteFiles(const CaptureOptions &options, WrittenCapture &written, StoredRequestWriter &files)
{
    written = WrittenCapture();
    written.requestId = options.requestId;
    const uint32_t frameCount =
        options.pixels.empty() ? options.frameCount : static_cast<uint32_t>(options.pixels.size());
    const uint64_t frameSize = ImageEnhance::IpsFrameFormat::PayloadSize(options.format, options.width, options.height);
    // A capture without new frames passes whatever its geometry, so one made only of shared frames
    // needs no valid size.
    if (frameCount != 0 && frameSize == 0) {
        written.error = "the frame size is not valid for the format";
        return -1;
    }
    // All given frames are checked before the first file is written, so a bad one costs no
    // clean-up.
    for (const std::vector<uint8_t> &pixels : options.pixels) {
        if (pixels.size() != frameSize) {
            written.error = "the given pixels do not fill a frame";
            return -1;
        }
    }
    auto store = [&files](const std::string &devicePath, const std::string &payload) {
        return files.WriteStored(devicePath, payload);
    };
    // Extra buffers take the first ids and new frames follow: request 7 with two extras and no
    // first id given stores the extras as 7001 and 7002 and its first frame as 7003.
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
        // Given pixels win over pixelSource, and the built-in pattern is used only when neither is
        // set.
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
        // The pixels are moved out only here, after the stored copy has been made from them.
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
