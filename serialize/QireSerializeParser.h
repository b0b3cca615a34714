#pragma once

// Reads the serialized per-frame data of one staged request back from its
// data files and hands it out frame by frame: a producer task on the
// parser's own queue loads each image frame's db-info, stat-info and frame
// blocks (inflating zlib blocks) and its raw frame into a bounded list, and
// consumers take entries in order or by timestamp (the list and its matching
// live in yx::SerializeFrameList). Exported for other camera components;
// nothing in the service builds one. One parser serves one request: after
// Stop it produces nothing.
//
// Lock order: m_fileMutex is released before the frame list's lock is taken.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include "host/CameraBuffer.h"
#include "host/MsgQueue.h"
#include "image_enhance/Export.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "serialize/FrameInflater.h"
#include "serialize/QirNormalBuffer.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeTypes.h"

namespace yx {
class SerializeFrameList;
}  // namespace yx

class IPS_EXPORT QireSerializeParser {
public:
    struct SerializeFrameInfo {
        uint64_t frameIndex = 0;
        uint64_t timestamp = 0;
        std::shared_ptr<QirNormalBuffer> statInfo;
        std::shared_ptr<QirNormalBuffer> dbInfo;
        std::shared_ptr<QirNormalBuffer> frameInfo;
        // Filled only by the lookup by timestamp.
        std::shared_ptr<YxCamera::ICameraBuffer> rawBuffer;
    };

    enum TimestampMatchState {
        TIMESTAMP_MATCHED = 0,
        // The list head is older than the tolerance window: drop it.
        TIMESTAMP_FRONT_OLDER = 1,
        // The list head is newer than the window: nothing matches.
        TIMESTAMP_FRONT_NEWER = 2,
    };

    static constexpr const char *TIME_OFFSET_KEY = "vendor.camera.video.timeoffset";
    static constexpr const char *RAW_TIME_OFFSET_KEY = "vendor.camera.video.raw.timeoffset";
    static constexpr int32_t DEFAULT_TIME_OFFSET = 16700;
    static constexpr int32_t DEFAULT_RAW_TIME_OFFSET = 500000;
    static constexpr const char *DEBUG_TXT_PATH = "/data/vendor/camera/ippdatas/deserialize.txt";

    QireSerializeParser();
    // Inflates with the given engine instead of the build's default one.
    explicit QireSerializeParser(yx::FrameInflater::Engine engine);
    virtual ~QireSerializeParser();
    QireSerializeParser(const QireSerializeParser &) = delete;
    QireSerializeParser &operator=(const QireSerializeParser &) = delete;

    // 0 once the producer task is queued. A failed Start may leave the queue
    // running and files open; Stop releases them.
    int Start(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest);
    void Stop();
    // The entry that matches `timestamp` within the tolerance, or null after
    // waiting up to one second for the producer. `key` only goes into the
    // debug text.
    std::shared_ptr<SerializeFrameInfo> GetDeSerializeInfo(unsigned long key, unsigned long timestamp);
    // The oldest entry, or null after waiting up to one second.
    std::shared_ptr<SerializeFrameInfo> GetDeSerializeInfo();
    void SetFindMatchedFrameFlag(bool flag);
    bool GetFindMatchedFrameFlag() const;

private:
    void LoadTimeOffset();
    int OpenSerializeFile(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest) EXCLUDES(m_fileMutex);
    int DoDeserialize(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest) EXCLUDES(m_fileMutex);
    std::shared_ptr<QirNormalBuffer> GetSerializeInfo(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest,
                                                      yx::SerializeBufferType type, uint32_t frameIndex,
                                                      uint64_t &timestamp) EXCLUDES(m_fileMutex);
    int LoadRawSerializeInfo(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest, uint32_t frameIndex,
                             uint64_t timestamp) EXCLUDES(m_fileMutex);
    int AddSerializeInfo2List(std::shared_ptr<SerializeFrameInfo> info, uint64_t timestamp);
    int GetRawBuffer(uint64_t timestamp, std::shared_ptr<SerializeFrameInfo> info);
    std::shared_ptr<QirNormalBuffer> LoadDeSerializeInfo(FILE *fp, yx::BufferCompressType compressType, uint64_t offset,
                                                         uint64_t size) REQUIRES(m_fileMutex);
    std::shared_ptr<QirNormalBuffer> Uncompress(std::shared_ptr<QirNormalBuffer> buffer, uint64_t extraSize,
                                                yx::BufferCompressType compressType, uint64_t &size);
    TimestampMatchState GetMatchState(uint64_t front, uint64_t timestamp) const;
    void WriteDebugTxt(unsigned long key, TimestampMatchState state, std::shared_ptr<SerializeFrameInfo> info,
                       unsigned long timestamp);

    Ips::MsgQueue m_msgQueue;
    const std::unique_ptr<yx::SerializeFrameList> m_frameList;
    platform::Mutex m_fileMutex;
    std::map<yx::SerializeBufferType, FILE *> m_fileMap GUARDED_BY(m_fileMutex);
    const yx::FrameInflater::Engine m_engine;
};
