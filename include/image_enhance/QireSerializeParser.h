#pragma once

/// \file
/// The frame parser: reads a staged request's serialized frames back.
///
/// The capture request record (`ImageEnhance::QireCaptureRequest`), the
/// frame block (`QirNormalBuffer`) and the camera buffer
/// (`YxCamera::ICameraBuffer`) are only declared here: the camera components
/// that call the parser have their own definitions of them, the same ones
/// the library is built with.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "image_enhance/Export.h"

/// The capture request record and the classes built around it.
namespace ImageEnhance {
class QireCaptureRequest;
}  // namespace ImageEnhance

/// The camera's buffer types.
namespace YxCamera {
class ICameraBuffer;
}  // namespace YxCamera

class QirNormalBuffer;

/// \cond INTERNAL
// The stored kinds of serialized buffers and their compression; both are
// 32-bit numbers in the request record. Only the parser's own operations
// take them.
namespace yx {
enum class SerializeBufferType : uint32_t;
enum class BufferCompressType : uint32_t;
class SerializeParserEngine;
}  // namespace yx
/// \endcond

/// Reads the serialized per-frame data of one staged request back from its
/// data files and hands it out frame by frame: a producer task on the
/// parser's own queue loads each image frame's db-info, stat-info and frame
/// blocks (inflating compressed ones) and its raw frame into a bounded list
/// of at most 11 entries, and consumers take entries in order or by
/// timestamp. Camera components create it; the service itself never does.
/// One parser serves one request: after Stop it produces nothing.
///
/// Start, Stop and both lookups may be called from any thread; no operation
/// calls out to the caller.
class IPS_EXPORT QireSerializeParser {
public:
    /// One decoded frame.
    struct SerializeFrameInfo {
        /// The frame's index among the request's image frames.
        uint64_t frameIndex = 0;
        /// The frame's timestamp.
        uint64_t timestamp = 0;
        /// The frame's statistics block; may be empty.
        std::shared_ptr<QirNormalBuffer> statInfo;
        /// The frame's db-info block; may be empty.
        std::shared_ptr<QirNormalBuffer> dbInfo;
        /// The frame's image block; never empty in a listed entry.
        std::shared_ptr<QirNormalBuffer> frameInfo;
        /// The raw frame nearest the timestamp; filled only by the lookup by
        /// timestamp.
        std::shared_ptr<YxCamera::ICameraBuffer> rawBuffer;
    };

    /// Where a requested timestamp lies against the list's oldest entry.
    enum TimestampMatchState {
        /// Within the tolerance window: the entry matches.
        TIMESTAMP_MATCHED = 0,
        /// The list head is older than the tolerance window: drop it.
        TIMESTAMP_FRONT_OLDER = 1,
        /// The list head is newer than the window: nothing matches.
        TIMESTAMP_FRONT_NEWER = 2,
    };

    /// System parameter: the timestamp match tolerance (signed 32 bits).
    static constexpr const char *TIME_OFFSET_KEY = "vendor.camera.video.timeoffset";
    /// System parameter: the raw frame tolerance (unsigned 32 bits).
    static constexpr const char *RAW_TIME_OFFSET_KEY = "vendor.camera.video.raw.timeoffset";
    /// The match tolerance when its parameter is unset or not a number.
    static constexpr int32_t DEFAULT_TIME_OFFSET = 16700;
    /// The raw frame tolerance when its parameter is unset or not a number.
    static constexpr int32_t DEFAULT_RAW_TIME_OFFSET = 500000;
    /// Where each lookup is recorded while the debug-text switch is on.
    static constexpr const char *DEBUG_TXT_PATH = "/data/vendor/camera/ippdatas/deserialize.txt";

    /// Reads the match tolerance and opens the debug text when its switch is on.
    QireSerializeParser();
    /// Ends a running producer and closes what Start opened.
    virtual ~QireSerializeParser();
    QireSerializeParser(const QireSerializeParser &) = delete;
    QireSerializeParser &operator=(const QireSerializeParser &) = delete;

    /// Opens the request's data files and queues the producer task.
    /// \param qireRequest the request record; the task keeps it alive.
    /// \return 0 once the producer is queued, -1 otherwise. A failed Start
    ///         may leave the queue running and files open; Stop releases them.
    int Start(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest);
    /// Ends the producer, waiting for its task, closes the data files and
    /// empties the lists.
    void Stop();
    /// The entry that matches a timestamp within the tolerance; older entries
    /// are dropped on the way.
    /// \param key written only into the debug text.
    /// \param timestamp the requested timestamp.
    /// \return the entry, with the nearest raw frame attached, or null when
    ///         the head is newer than the window or no entry came within one
    ///         second.
    std::shared_ptr<SerializeFrameInfo> GetDeSerializeInfo(unsigned long key, unsigned long timestamp);
    /// The oldest entry.
    /// \return the entry (without a raw frame), or null when none came within
    ///         one second.
    std::shared_ptr<SerializeFrameInfo> GetDeSerializeInfo();
    /// Marks that a frame was matched; after that, a request older than the
    /// head matches the head.
    /// \param flag true sets the mark; false leaves it as it is.
    void SetFindMatchedFrameFlag(bool flag);
    /// Whether a frame was matched.
    /// \return true once a lookup by timestamp matched or the mark was set.
    bool GetFindMatchedFrameFlag() const;

private:
    /// \cond INTERNAL
    // The parser's own steps, exported with the class.
    void LoadTimeOffset();
    int OpenSerializeFile(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest);
    int DoDeserialize(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest);
    std::shared_ptr<QirNormalBuffer> GetSerializeInfo(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest,
                                                      yx::SerializeBufferType type, uint32_t frameIndex,
                                                      uint64_t &timestamp);
    int LoadRawSerializeInfo(std::shared_ptr<ImageEnhance::QireCaptureRequest> qireRequest, uint32_t frameIndex,
                             uint64_t timestamp);
    int AddSerializeInfo2List(std::shared_ptr<SerializeFrameInfo> info, uint64_t timestamp);
    int GetRawBuffer(uint64_t timestamp, std::shared_ptr<SerializeFrameInfo> info);
    std::shared_ptr<QirNormalBuffer> LoadDeSerializeInfo(FILE *fp, yx::BufferCompressType compressType, uint64_t offset,
                                                         uint64_t size);
    std::shared_ptr<QirNormalBuffer> Uncompress(std::shared_ptr<QirNormalBuffer> buffer, uint64_t extraSize,
                                                yx::BufferCompressType compressType, uint64_t &size);
    TimestampMatchState GetMatchState(uint64_t front, uint64_t timestamp) const;
    void WriteDebugTxt(unsigned long key, TimestampMatchState state, std::shared_ptr<SerializeFrameInfo> info,
                       unsigned long timestamp);

    // Picks the inflate engine of tests and benchmarks.
    friend class yx::SerializeParserEngine;
    // The queue, the data files, the frame list and their locks, kept out of
    // the host's view.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    /// \endcond
};
