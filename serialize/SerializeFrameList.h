#pragma once

// The frame parser's bounded list of decoded frames and the raw frames beside
// it: the producer appends (waiting while the list is full), consumers take
// the oldest entry or the one that matches a timestamp within a tolerance,
// and a matched entry gets the raw frame nearest its timestamp. Owned by
// QireSerializeParser, whose exported list operations forward here.
//
// Lock order: the parser's file lock is never held while this list's lock is
// taken; nothing here calls out.

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "serialize/QireSerializeParser.h"

namespace yx {

class SerializeFrameList {
public:
    using FrameInfo = QireSerializeParser::SerializeFrameInfo;
    using MatchState = QireSerializeParser::TimestampMatchState;

    // The list holds at most MAX_LIST_SIZE + 1 entries: one is appended while
    // it holds MAX_LIST_SIZE.
    static constexpr uint64_t MAX_LIST_SIZE = 10;

    SerializeFrameList() = default;
    ~SerializeFrameList();
    SerializeFrameList(const SerializeFrameList &) = delete;
    SerializeFrameList &operator=(const SerializeFrameList &) = delete;

    // A tolerance parameter as a signed 32-bit number, `fallback` when unset
    // or not a number in range.
    static int32_t ReadTimeOffset(const char *key, int32_t fallback);

    void SetTimeOffset(int32_t timeOffset) EXCLUDES(m_mutex);
    // Takes over the debug text stream (null: no debug text).
    void SetDebugText(FILE *debugFile) EXCLUDES(m_mutex);

    // Appends, waiting while the list is full; 1 when Finish came first.
    int Add(std::shared_ptr<FrameInfo> info, uint64_t timestamp) EXCLUDES(m_mutex);
    void AddRawFrame(uint32_t frameIndex, uint64_t timestamp, std::shared_ptr<YxCamera::ICameraBuffer> buffer)
        EXCLUDES(m_mutex);
    // The entry that matches `timestamp`, dropping older heads, or null after
    // waiting up to one second for an entry. `key` only goes into the debug text.
    std::shared_ptr<FrameInfo> TakeMatching(unsigned long key, unsigned long timestamp) EXCLUDES(m_mutex);
    // The oldest entry without a raw frame, or null after waiting up to one second.
    std::shared_ptr<FrameInfo> TakeOldest() EXCLUDES(m_mutex);

    int AttachRawBuffer(uint64_t timestamp, std::shared_ptr<FrameInfo> info) EXCLUDES(m_mutex);
    MatchState GetMatchState(uint64_t front, uint64_t timestamp) const EXCLUDES(m_mutex);
    void WriteDebugTxt(unsigned long key, MatchState state, std::shared_ptr<FrameInfo> info, unsigned long timestamp)
        EXCLUDES(m_mutex);

    // Only ever goes from false to true.
    void SetMatched(bool flag) EXCLUDES(m_mutex);
    bool Matched() const EXCLUDES(m_mutex);

    // Ends the producer's waits for good; Add refuses from then on.
    void Finish() EXCLUDES(m_mutex);
    bool Finished() const EXCLUDES(m_mutex);
    void Clear() EXCLUDES(m_mutex);

private:
    struct RawFrameEntry {
        uint32_t frameIndex = 0;
        uint64_t timestamp = 0;
        std::shared_ptr<YxCamera::ICameraBuffer> buffer;
    };
    struct StreamCloser {
        void operator()(FILE *stream) const { (void)std::fclose(stream); }
    };

    int AttachRawBufferLocked(uint64_t timestamp, const std::shared_ptr<FrameInfo> &info) REQUIRES(m_mutex);
    MatchState GetMatchStateLocked(uint64_t front, uint64_t timestamp) const REQUIRES(m_mutex);
    void WriteDebugTxtLocked(unsigned long key, MatchState state, const std::shared_ptr<FrameInfo> &info,
                             unsigned long timestamp) REQUIRES(m_mutex);
    // Removes the head and wakes a producer waiting for room.
    void PopFrontLocked() REQUIRES(m_mutex);
    // Waits until an entry is there; false when a second passes first.
    bool WaitForEntryLocked(platform::MutexLock &lock) REQUIRES(m_mutex);

    mutable platform::Mutex m_mutex;
    // Signalled when an entry is added.
    platform::CondVar m_listCond;
    // Signalled when an entry leaves and by Finish.
    platform::CondVar m_frameCond;
    std::list<std::shared_ptr<FrameInfo>> m_frameInfoList GUARDED_BY(m_mutex);
    std::list<RawFrameEntry> m_rawInfoList GUARDED_BY(m_mutex);
    int32_t m_timeOffset GUARDED_BY(m_mutex) = QireSerializeParser::DEFAULT_TIME_OFFSET;
    bool m_taskFinished GUARDED_BY(m_mutex) = false;
    bool m_findMatchedFrame GUARDED_BY(m_mutex) = false;
    // Written by consumers.
    std::unique_ptr<FILE, StreamCloser> m_debugFile GUARDED_BY(m_mutex);
};

}  // namespace yx
