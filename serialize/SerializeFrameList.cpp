/*
 * Passes decoded frames from a producer to consumers through a list guarded by one mutex and two
 * condition variables. Add appends and wakes consumers, and removing a head wakes producers
 * blocked on a full list. TakeMatching compares the requested timestamp with the head only, so it
 * relies on entries arriving in timestamp order. Raw frames sit in a second list under the same
 * mutex and are joined to a frame when it is matched. The first match also changes how later heads
 * are judged, and that state lasts as long as the object.
 */
#include "serialize/SerializeFrameList.h"

#include <chrono>
#include <climits>
#include <string>
#include <utility>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "platform/Log.h"
#include "platform/ParameterReader.h"

namespace yx {
namespace {

using Clock = std::chrono::steady_clock;
// Limits one wait, not one call: TakeMatching starts a new wait each time it has drained the list.
constexpr auto WAIT_LIMIT = std::chrono::seconds(1);

bool LogEnabled()
{
    return Singleton<QirDebugEnable>::GetInstance().IsQirLogEnable();
}

}  // namespace

SerializeFrameList::~SerializeFrameList() = default;

int32_t SerializeFrameList::ReadTimeOffset(const char *key, int32_t fallback)
{
    // The 32-bit bounds given to the reader make the narrowing cast lossless.
    return static_cast<int32_t>(platform::ParameterReader::GetInt(key, fallback, INT32_MIN, INT32_MAX));
}

void SerializeFrameList::SetTimeOffset(int32_t timeOffset)
{
    platform::MutexLock lock(m_mutex);
    m_timeOffset = timeOffset;
}

void SerializeFrameList::SetDebugText(FILE *debugFile)
{
    platform::MutexLock lock(m_mutex);
    // Replacing the stream closes the previous one. Doing so under the lock keeps a consumer from
    // writing to a stream that is being closed.
    m_debugFile.reset(debugFile);
}

int SerializeFrameList::Add(std::shared_ptr<FrameInfo> info, uint64_t timestamp)
{
    platform::MutexLock lock(m_mutex);
    // The comparison includes the limit: with 10 entries an eleventh is appended at once, and with
    // 11 the caller has to wait.
    if (m_frameInfoList.size() <= MAX_LIST_SIZE) {
        m_frameInfoList.push_back(std::move(info));
        IPS_LOGD("add serializeinfo succeed, timestamp:%{public}lu,list size %{public}lu", timestamp,
                 m_frameInfoList.size());
        m_listCond.NotifyAll();
        return 0;
    }
    while (true) {
        IPS_LOGD("serializeInfo wait timeout, timestamp: %{public}lu, list size %{public}lu", timestamp,
                 m_frameInfoList.size());
        // Checked before each wait and again after each wakeup, because another producer may have
        // taken the free place first or the wakeup may be spurious.
        if (m_taskFinished || m_frameInfoList.size() <= MAX_LIST_SIZE) {
            break;
        }
        // The wait gives up the mutex, without which no consumer could remove an entry and make
        // room.
        m_frameCond.Wait(lock);
    }
    if (m_taskFinished) {
        IPS_LOGD("task finished");
        return 1;
    }
    m_frameInfoList.push_back(std::move(info));
    m_listCond.NotifyAll();
    if (LogEnabled()) {
        IPS_LOGI("add serializeFrameInfo succeed, timestamp: %{public}lu, list size %{public}lu", timestamp,
                 m_frameInfoList.size());
    }
    return 0;
}

void SerializeFrameList::AddRawFrame(uint32_t frameIndex, uint64_t timestamp,
                                     std::shared_ptr<YxCamera::ICameraBuffer> buffer)
{
    RawFrameEntry entry;
    entry.frameIndex = frameIndex;
    entry.timestamp = timestamp;
    entry.buffer = std::move(buffer);
    // The entry is filled in before locking, so the lock covers only the append. Nothing waits for
    // raw frames, so no condition is signalled.
    platform::MutexLock lock(m_mutex);
    m_rawInfoList.push_back(std::move(entry));
}

bool SerializeFrameList::WaitForEntryLocked(platform::MutexLock &lock)
{
    // The deadline is fixed once, so wakeups that find the list still empty do not prolong the
    // wait.
    const Clock::time_point deadline = Clock::now() + WAIT_LIMIT;
    while (m_frameInfoList.empty() && Clock::now() < deadline) {
        (void)m_listCond.WaitUntil(lock, deadline);
    }
    // True implies that the list has an entry, since the loop ends early only for that reason and
    // the steady clock never runs backwards.
    return Clock::now() < deadline;
}

void SerializeFrameList::PopFrontLocked()
{
    // The list must not be empty here, as pop_front on an empty list is undefined. Going from 11
    // entries to 10 is what lets a blocked Add continue.
    m_frameInfoList.pop_front();
    m_frameCond.NotifyAll();
}

// Walks from the head until one of three things happens: an older head is dropped and the next one
// tried, a matching head is removed and returned, or a newer head ends the search with null and
// stays in the list for a later request.
std::shared_ptr<SerializeFrameList::FrameInfo> SerializeFrameList::TakeMatching(unsigned long key,
                                                                               unsigned long timestamp)
{
    if (LogEnabled()) {
        IPS_LOGI("try to get deserialize info, timestamp %{public}lu", timestamp);
    }
    platform::MutexLock lock(m_mutex);
    if (m_frameInfoList.empty() && !WaitForEntryLocked(lock)) {
        IPS_LOGI("deserialize info, wait end list size %{public}zu timestamp %{public}lu", m_frameInfoList.size(),
                 timestamp);
        return nullptr;
    }
    while (!m_frameInfoList.empty()) {
        std::shared_ptr<FrameInfo> head = m_frameInfoList.front();
        MatchState state = GetMatchStateLocked(head->timestamp, timestamp);
        WriteDebugTxtLocked(key, state, head, timestamp);
        if (state == QireSerializeParser::TIMESTAMP_FRONT_OLDER) {
            if (LogEnabled()) {
                IPS_LOGI(
                    "get deserialize info, front timestamp %{public}luis less than timestamp, timestamp %{public}lu",
                    static_cast<unsigned long>(head->timestamp), timestamp);
            }
            PopFrontLocked();
            if (m_frameInfoList.empty() && !WaitForEntryLocked(lock)) {
                if (LogEnabled()) {
                    IPS_LOGI("deserialize info, wait end list size %{public}zu timestamp %{public}lu",
                             m_frameInfoList.size(), timestamp);
                }
                return nullptr;
            }
            continue;
        }
        if (state == QireSerializeParser::TIMESTAMP_MATCHED) {
            // The caller gets a copy, so attaching the raw buffer does not alter the entry that
            // others may still share. If the copy cannot be allocated, the head stays in the list.
            std::shared_ptr<FrameInfo> result(new (std::nothrow) FrameInfo(*head));
            IPS_CHECK_RETURN_RET(result == nullptr, nullptr);
            (void)AttachRawBufferLocked(timestamp, result);
            PopFrontLocked();
            // From here on a head newer than the requested timestamp also counts as a match; see
            // GetMatchStateLocked.
            m_findMatchedFrame = true;
            if (LogEnabled()) {
                IPS_LOGI(
                    "succeed to get deserialize info, timestamp %{public}luserializeInfo->frameIndex "
                    "%{public}lu,serializeInfo->timestamp %{public}lu",
                    timestamp, static_cast<unsigned long>(result->frameIndex),
                    static_cast<unsigned long>(result->timestamp));
            }
            return result;
        }
        IPS_LOGE(
            "get deserialize info, front info timestamp is larger than timestamp, timestamp "
            "%{public}lu,serializeInfo->timestamp %{public}lu",
            timestamp, static_cast<unsigned long>(head->timestamp));
        return nullptr;
    }
    IPS_LOGE("failed to get deserialize info, timestamp %{public}lu", timestamp);
    return nullptr;
}

std::shared_ptr<SerializeFrameList::FrameInfo> SerializeFrameList::TakeOldest()
{
    platform::MutexLock lock(m_mutex);
    if (m_frameInfoList.empty()) {
        if (!WaitForEntryLocked(lock)) {
            return nullptr;
        }
        IPS_LOGD("awake m_frameCond, deserialize info");
    }
    if (m_frameInfoList.empty()) {
        IPS_LOGE("failed to get deserialize info");
        return nullptr;
    }
    std::shared_ptr<FrameInfo> result(new (std::nothrow) FrameInfo(*m_frameInfoList.front()));
    IPS_CHECK_RETURN_RET(result == nullptr, nullptr);
    // Clears the raw buffer in the copy only. This path leaves the raw list and the matched flag
    // untouched.
    result->rawBuffer.reset();
    PopFrontLocked();
    if (LogEnabled()) {
        IPS_LOGI("succeed to get deserialize info, erializeInfo->frameIndex %{public}lu",
                 static_cast<unsigned long>(result->frameIndex));
    }
    return result;
}

int SerializeFrameList::AttachRawBuffer(uint64_t timestamp, std::shared_ptr<FrameInfo> info)
{
    // Apart from this null check the result is 0 even when no raw frame was found, so callers must
    // look at rawBuffer to learn whether one was attached.
    IPS_CHECK_RETURN_RET(info == nullptr, -1);
    platform::MutexLock lock(m_mutex);
    return AttachRawBufferLocked(timestamp, info);
}

int SerializeFrameList::AttachRawBufferLocked(uint64_t timestamp, const std::shared_ptr<FrameInfo> &info)
{
    if (m_rawInfoList.empty()) {
        IPS_LOGD("raw info list is empty");
        return 0;
    }
    // The parameter is read again on each call that finds raw frames, so a changed value applies
    // from the next frame.
    const uint32_t rawOffset = static_cast<uint32_t>(
        ReadTimeOffset(QireSerializeParser::RAW_TIME_OFFSET_KEY, QireSerializeParser::DEFAULT_RAW_TIME_OFFSET));
    // A timestamp below the tolerance would wrap t - r around and discard
    // every raw frame.
    const uint64_t low = timestamp > rawOffset ? timestamp - rawOffset : 0;
    // Stops at the first entry inside the window, which relies on raw frames being added in
    // timestamp order. With timestamp 1000 and a tolerance of 100, an entry at 850 is dropped and
    // one at 950 is kept. Dropped entries are gone for later calls too.
    while (!m_rawInfoList.empty() && m_rawInfoList.front().timestamp < low) {
        m_rawInfoList.pop_front();
    }
    if (m_rawInfoList.empty()) {
        return 0;
    }
    const RawFrameEntry &front = m_rawInfoList.front();
    // The raw entry stays in the list, so a following frame can be given the same buffer until its
    // own lower bound passes it.
    info->rawBuffer = front.buffer;
    const uint64_t high = timestamp > UINT64_MAX - rawOffset ? UINT64_MAX : timestamp + rawOffset;
    if (front.timestamp <= high) {
        IPS_LOGD(
            "get raw info by time stamp timestamp:%{public}lu, front info timestamp:%{public}lutimeOffset %{public}u",
            static_cast<unsigned long>(timestamp), static_cast<unsigned long>(front.timestamp), rawOffset);
    } else {
        IPS_LOGD(
            "get raw info by time stamp, timestamp: %{public}lu is less than front info timestamp:%{public}lu,"
            "timeOffset %{public}u",
            static_cast<unsigned long>(timestamp), static_cast<unsigned long>(front.timestamp), rawOffset);
    }
    return 0;
}

SerializeFrameList::MatchState SerializeFrameList::GetMatchState(uint64_t front, uint64_t timestamp) const
{
    // The public forms take the mutex and forward to the Locked ones. TakeMatching already holds
    // it and must call the Locked forms, or it would lock the same mutex twice.
    platform::MutexLock lock(m_mutex);
    return GetMatchStateLocked(front, timestamp);
}

SerializeFrameList::MatchState SerializeFrameList::GetMatchStateLocked(uint64_t front, uint64_t timestamp) const
{
    // Once a frame has matched, a newer head is accepted however far ahead it is, so FRONT_NEWER
    // is only possible before the first match.
    if (timestamp < front && m_findMatchedFrame) {
        IPS_LOGI("bypass matched by timestamp,, m_findMatchedFrame: %{public}d", m_findMatchedFrame);
        return QireSerializeParser::TIMESTAMP_MATCHED;
    }
    // Widening through int64_t keeps the sign. With a head at 1000, a tolerance of 50 gives the
    // window 950 to 1050, so 940 finds the head newer and 1060 finds it older. A tolerance of -5
    // becomes a huge unsigned number, giving a lower end of 0 and an upper end of 995.
    const uint64_t offset = static_cast<uint64_t>(static_cast<int64_t>(m_timeOffset));
    const uint64_t low = offset < front ? front - offset : 0;
    // A tolerance saturates so that a head near the top of the range does not
    // drop itself; a negative one, as the sum wraps, ends the window below the
    // head, and saturating it would open the window to every timestamp.
    uint64_t high = front + offset;
    if (m_timeOffset >= 0 && front > UINT64_MAX - offset) {
        high = UINT64_MAX;
    }
    if (timestamp < low) {
        return QireSerializeParser::TIMESTAMP_FRONT_NEWER;
    }
    if (high < timestamp) {
        return QireSerializeParser::TIMESTAMP_FRONT_OLDER;
    }
    return QireSerializeParser::TIMESTAMP_MATCHED;
}

void SerializeFrameList::WriteDebugTxt(unsigned long key, MatchState state, std::shared_ptr<FrameInfo> info,
                                       unsigned long timestamp)
{
    platform::MutexLock lock(m_mutex);
    WriteDebugTxtLocked(key, state, info, timestamp);
}

void SerializeFrameList::WriteDebugTxtLocked(unsigned long key, MatchState state,
                                             const std::shared_ptr<FrameInfo> &info, unsigned long timestamp)
{
    if (m_debugFile == nullptr || info == nullptr) {
        return;
    }
    (void)std::fflush(m_debugFile.get());
    std::string text;
    // Frame index 1 starts a new section headed by the key. For key 7, head timestamp 1000 and a
    // matched request for 1010, the text is two line breaks, a line with 7, then "1 1000 1010
    // success". Both non-matching states are written as "fail", so one request that drops several
    // heads leaves several lines.
    if (info->frameIndex == 1) {
        text = "\n\n" + std::to_string(key) + "\n";
    }
    text += std::to_string(info->frameIndex) + " " + std::to_string(info->timestamp) + " " + std::to_string(timestamp) +
            " " + (state == QireSerializeParser::TIMESTAMP_MATCHED ? "success" : "fail") + "\n";
    if (std::fwrite(text.data(), 1, text.size(), m_debugFile.get()) != text.size()) {
        IPS_LOGE("write failed");
    }
}

void SerializeFrameList::SetMatched(bool flag)
{
    platform::MutexLock lock(m_mutex);
    if (flag) {
        m_findMatchedFrame = true;
    }
}

bool SerializeFrameList::Matched() const
{
    platform::MutexLock lock(m_mutex);
    return m_findMatchedFrame;
}

void SerializeFrameList::Finish()
{
    platform::MutexLock lock(m_mutex);
    // Set under the mutex before the notification, so an Add that wakes up sees it and returns 1
    // without appending. Consumers are not woken and run out their own time limit.
    m_taskFinished = true;
    m_frameCond.NotifyAll();
}

bool SerializeFrameList::Finished() const
{
    platform::MutexLock lock(m_mutex);
    return m_taskFinished;
}

void SerializeFrameList::Clear()
{
    platform::MutexLock lock(m_mutex);
    // Only the entries go; the finished and matched flags, the tolerance and the debug stream keep
    // their values.
    m_frameInfoList.clear();
    m_rawInfoList.clear();
}

}  // namespace yx
