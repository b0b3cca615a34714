#pragma once

// Writes a capture request into the stage directories under the device root
// exactly as the capture path of the host stores one: every extra buffer
// file first, then the request record that names them, each in the stored
// file format, the image frames in the reference server's frame format.
// Each file appears under its name only once it is whole, so a writer
// killed midway never leaves a half-written record or buffer for the store,
// and a name that is taken already is an error: it never replaces a file.
// The request is then ready for the store (NotifyRequestDone, or a store
// scan at start-up).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/ips-server/IpsFrameFormat.h"

namespace capturewriter {

class StoredRequestWriter;

struct CaptureOptions {
    uint64_t requestId = 1;
    int32_t deviceId = 0;
    uint32_t frameCount = 1;
    uint32_t width = 64;
    uint32_t height = 48;
    ImageEnhance::IpsPixelFormat format = ImageEnhance::IpsPixelFormat::NV21;
    // Kinds (yx::SerializeBufferType values) of the extra buffers besides the
    // frames, one buffer of each, e.g. 1, 2, 3 for db info, extra B and C.
    std::vector<uint32_t> extraKinds;
    uint32_t extraSize = 256;
    // Ids of frame buffers stored by an earlier capture that this one shares;
    // they are named in the record and not written again. They come before
    // the frames of this capture, whose count is frameCount.
    std::vector<uint64_t> sharedFrameIds;
    // First id of this capture's buffers; 0 takes requestId * 1000 + 1.
    uint64_t firstBufferId = 0;
    std::string featureId = "feature";
    std::string version;
    // Varies the pixel pattern between captures.
    uint32_t seed = 0;
    // The frames' pixels as the caller made them (a host program's scene),
    // one entry per frame, each of the format's size for width x height;
    // frameCount is then their number. Empty: the writer's own pattern.
    std::vector<std::vector<uint8_t>> pixels;
    // When set (and pixels empty): the pixels of frame `index`, asked for one
    // frame at a time while it is written, so that a long capture is never
    // held in memory whole. Each must be of the format's size.
    std::function<std::vector<uint8_t>(uint32_t index)> pixelSource;
    // False: WrittenCapture::framePixels stays empty, for the same reason.
    bool keepPixels = true;
};

struct WrittenCapture {
    uint64_t requestId = 0;
    // Every frame id of the record, shared ones first.
    std::vector<uint64_t> frameIds;
    std::map<uint32_t, uint64_t> extraIds;
    // Pixels of the frames written by this capture, in order.
    std::vector<std::vector<uint8_t>> framePixels;
    // Bytes of the files written.
    uint64_t bytesWritten = 0;
    // Why Write failed, with the path where a file was the reason.
    std::string error;
};

class CaptureWriter {
public:
    // 0, or -1 (and written.error says why) when the geometry is not valid
    // for the format, given pixels do not fit it, a file's name is taken or a
    // file cannot be written; on failure the files this call wrote are
    // removed again. The files are written with StoredRequestWriter.
    static int32_t Write(const CaptureOptions &options, WrittenCapture &written);

    // The deterministic pixels of frame `index` of a capture.
    static std::vector<uint8_t> FramePixels(const CaptureOptions &options, uint32_t index);
    // Per-byte mean of equally sized frames, rounded to nearest: what the
    // reference server's merge gives.
    static std::vector<uint8_t> MeanOf(const std::vector<std::vector<uint8_t>> &frames);

    // Device paths of a capture request's record and of an extra buffer.
    static std::string RecordPath(uint64_t requestId);
    static std::string ExtraPath(uint64_t bufferId);

private:
    static int32_t WriteFiles(const CaptureOptions &options, WrittenCapture &written, StoredRequestWriter &files);
};

}  // namespace capturewriter
