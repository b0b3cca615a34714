#include "serialize/QireSerializeParser.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "common/TraceScope.h"
#include "host/FileOperate.h"
#include "host/GeneralMsgHandler.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/ParameterReader.h"
#include "platform/RegularFile.h"
#include "serialize/SerializeBlockReader.h"
#include "stage/StagePaths.h"

using ImageEnhance::QireCaptureRequest;
using yx::BufferCompressType;
using yx::SerializeBufferType;

namespace {

constexpr int32_t MSG_QUEUE_PRIORITY = 6;
constexpr auto WAIT_LIMIT = std::chrono::seconds(1);
constexpr size_t REAL_PATH_LEN = 4096;

bool LogEnabled()
{
    return yx::Singleton<yx::QirDebugEnable>::GetInstance().IsQirLogEnable();
}

bool TxtEnabled()
{
    return yx::Singleton<yx::QirDebugEnable>::GetInstance().IsQirTxtEnable();
}

int32_t ReadOffsetParameter(const char *key, int32_t def)
{
    return static_cast<int32_t>(platform::ParameterReader::GetInt(key, def, INT32_MIN, INT32_MAX));
}

// The debug text is opened without blocking and only when it is a regular
// file, whatever was left at its path: a link there is refused, or the
// parser would append to whatever file it names.
FILE *OpenDebugText(const std::string &path)
{
    platform::RegularFile file = platform::RegularFile::OpenAppend(path);
    return file.IsOpen() ? file.ReleaseToStream("a+") : nullptr;
}

using Clock = std::chrono::steady_clock;

// Waits on `cond` until `list` has an entry or `deadline` passes; false on
// time-out. The caller holds the lock that guards the list.
template <class List>
bool WaitForEntry(platform::CondVar &cond, platform::MutexLock &lock, const List &list, Clock::time_point deadline)
{
    while (list.empty() && Clock::now() < deadline) {
        (void)cond.WaitUntil(lock, deadline);
    }
    return Clock::now() < deadline;
}

}  // namespace

QireSerializeParser::QireSerializeParser() : QireSerializeParser(yx::FrameInflater::DefaultEngine()) {}

QireSerializeParser::QireSerializeParser(yx::FrameInflater::Engine engine) : m_engine(engine)
{
    LoadTimeOffset();
    if (TxtEnabled()) {
        m_debugFile = OpenDebugText(platform::DeviceRoot::Resolve(DEBUG_TXT_PATH));
    }
}

QireSerializeParser::~QireSerializeParser()
{
    // The producer task reaches this object: it must have ended, and the
    // data files are released with it, before the members go.
    bool filesOpen = false;
    {
        platform::MutexLock lock(m_fileMutex);
        filesOpen = !m_fileMap.empty();
    }
    if (m_msgQueue.IsStarted() || filesOpen) {
        Stop();
    }
    if (m_debugFile != nullptr) {
        (void)std::fclose(m_debugFile);
    }
}

void QireSerializeParser::LoadTimeOffset()
{
    m_timeOffset = ReadOffsetParameter(TIME_OFFSET_KEY, DEFAULT_TIME_OFFSET);
    IPS_LOGI("LoadTimeOffset, %{public}d", m_timeOffset);
}

int QireSerializeParser::Start(std::shared_ptr<QireCaptureRequest> qireRequest)
{
    IPS_LOGI("begin to start deserialize");
    IPS_CHECK_RETURN_RET(qireRequest == nullptr, -1);
    qireRequest->PrintInfo();
    if (m_msgQueue.Start("QireSerializeParser", MSG_QUEUE_PRIORITY) != 0) {
        IPS_LOGE("start qire deserializer msg queue failed");
        return -1;
    }
    if (OpenSerializeFile(qireRequest) != 0) {
        IPS_LOGE("open serialize file failed");
        return -1;
    }
    auto task = [this, qireRequest]() { (void)DoDeserialize(qireRequest); };
    std::shared_ptr<Ips::IMsgHandler> handler(new (std::nothrow) Ips::GeneralMsgHandler(task, ""));
    if (handler == nullptr || m_msgQueue.QueueMsg(handler, 0, 0) != 0) {
        IPS_LOGE("queue deserialize task failed");
        return -1;
    }
    IPS_LOGI("start deserialize end");
    return 0;
}

int QireSerializeParser::OpenSerializeFile(std::shared_ptr<QireCaptureRequest> qireRequest)
{
    YX_TRACE_SCOPE("QireSerializeParser", "OpenSerializeFile");
    IPS_CHECK_RETURN_RET(qireRequest == nullptr, -1);
    std::vector<SerializeBufferType> bufferTypes = qireRequest->GetSerializeBufferTypes();
    if (bufferTypes.empty()) {
        IPS_LOGE("bufferTypes is empty");
        return -1;
    }
    auto paths = QIR_PATH_MAP.find(static_cast<QIRReqType>(qireRequest->m_reqType));
    if (paths == QIR_PATH_MAP.end()) {
        IPS_LOGE("no stage directory for request type %{public}u", qireRequest->m_reqType);
        return -1;
    }
    for (SerializeBufferType bufferType : bufferTypes) {
        uint64_t bufferId = qireRequest->GetBufferId(bufferType);
        if (bufferId == 0) {
            IPS_LOGE("bufferId is invalid, bufferType:%{public}d", bufferType);
            return -1;
        }
        const std::string filePath = paths->second.extraPath + std::to_string(bufferId);
        if (!FileOperate::GetInstance().FileExists(filePath)) {
            IPS_LOGE("filePath%{public}s is not Existing.", filePath.c_str());
            return -1;
        }
        const std::string hostPath = platform::DeviceRoot::Resolve(filePath);
        char realPath[REAL_PATH_LEN] = {0};
        if (realpath(hostPath.c_str(), realPath) == nullptr) {
            IPS_LOGE("non canonical path: %{public}s", filePath.c_str());
            return -1;
        }
        // The file itself is opened, not what realpath made of it: that is
        // the target of a link, which is refused.
        platform::RegularFile file = platform::RegularFile::Open(hostPath);
        FILE *fp = file.IsOpen() ? file.ReleaseToStream() : nullptr;
        if (fp == nullptr) {
            IPS_LOGE("%{public}s open file failed, fopen error, bufferType:%{public}d", hostPath.c_str(), bufferType);
            return -1;
        }
        {
            platform::MutexLock lock(m_fileMutex);
            if (!m_fileMap.emplace(bufferType, fp).second) {
                (void)std::fclose(fp);
            }
        }
        IPS_LOGI("emplace fp end, bufferType: %{public}d", bufferType);
    }
    return 0;
}

int QireSerializeParser::DoDeserialize(std::shared_ptr<QireCaptureRequest> qireRequest)
{
    std::vector<unsigned int> frameVec = qireRequest->GetFrameIndices(SerializeBufferType::SERIALIZE_FRAME);
    if (frameVec.empty()) {
        IPS_LOGE("get frameVec is empty");
        return -1;
    }
    if (LogEnabled()) {
        IPS_LOGI("get frameVec end, frameVec size: %{public}lu", frameVec.size());
    }
    for (unsigned int frameIndex : frameVec) {
        {
            platform::MutexLock lock(m_mutex);
            if (m_taskFinished) {
                IPS_LOGI("task finished");
                return 0;
            }
        }
        uint64_t timestamp = 0;
        auto dbInfo = GetSerializeInfo(qireRequest, SerializeBufferType::SERIALIZE_DB_INFO, frameIndex, timestamp);
        if (LogEnabled()) {
            IPS_LOGI("get dbInfo succeed, frameIndex: %{public}u, timestamp: %{public}lu", frameIndex, timestamp);
        }
        auto statInfo = GetSerializeInfo(qireRequest, SerializeBufferType::SERIALIZE_STAT_INFO, frameIndex, timestamp);
        if (LogEnabled()) {
            IPS_LOGI("get yxstatInfo succeed, frameIndex: %{public}u, timestamp: %{public}lu", frameIndex, timestamp);
        }
        auto frameInfo = GetSerializeInfo(qireRequest, SerializeBufferType::SERIALIZE_FRAME, frameIndex, timestamp);
        IPS_CHECK_RETURN_RET(frameInfo == nullptr, -1);
        if (LogEnabled()) {
            IPS_LOGI("get frame succeed, frameIndex: %{public}u, timestamp: %{public}lu", frameIndex, timestamp);
        }
        if (LoadRawSerializeInfo(qireRequest, frameIndex, timestamp) != 0) {
            IPS_LOGE("load raw serialize info failed");
            return -1;
        }
        std::shared_ptr<SerializeFrameInfo> info(new (std::nothrow) SerializeFrameInfo());
        IPS_CHECK_RETURN_RET(info == nullptr, -1);
        info->frameIndex = frameIndex;
        info->timestamp = timestamp;
        info->dbInfo = std::move(dbInfo);
        info->statInfo = std::move(statInfo);
        info->frameInfo = std::move(frameInfo);
        if (AddSerializeInfo2List(info, timestamp) != 0) {
            IPS_LOGI("task finished and return");
            return 0;
        }
    }
    return 0;
}

std::shared_ptr<QirNormalBuffer> QireSerializeParser::GetSerializeInfo(std::shared_ptr<QireCaptureRequest> qireRequest,
                                                                       SerializeBufferType type, uint32_t frameIndex,
                                                                       uint64_t &timestamp)
{
    uint64_t offset = 0;
    uint64_t size = 0;
    if (!qireRequest->GetSerializeAddrInfo(type, frameIndex, timestamp, offset, size)) {
        IPS_LOGE("cannot get serialize addr info find file, type:%{public}d, frameIndex: %{public}d", type,
                 static_cast<int>(frameIndex));
        return nullptr;
    }
    BufferCompressType compressType = qireRequest->GetCompressType(type);
    platform::MutexLock lock(m_fileMutex);
    auto it = m_fileMap.find(type);
    if (it == m_fileMap.end()) {
        IPS_LOGE("cannot find file, type:%{public}d, frameIndex: %{public}d", type, static_cast<int>(frameIndex));
        return nullptr;
    }
    return LoadDeSerializeInfo(it->second, compressType, offset, size);
}

std::shared_ptr<QirNormalBuffer> QireSerializeParser::LoadDeSerializeInfo(FILE *fp, BufferCompressType compressType,
                                                                          uint64_t offset, uint64_t size)
{
    YX_TRACE_SCOPE("QireSerializeParser", "LoadDeSerializeInfo");
    IPS_CHECK_RETURN_RET(fp == nullptr, nullptr);
    return yx::SerializeBlockReader::ReadFrameBlock(fp, compressType, offset, size, m_engine);
}

std::shared_ptr<QirNormalBuffer> QireSerializeParser::Uncompress(std::shared_ptr<QirNormalBuffer> buffer,
                                                                 uint64_t extraSize, BufferCompressType compressType,
                                                                 uint64_t &size)
{
    return yx::SerializeBlockReader::Inflate(std::move(buffer), extraSize, compressType, size, m_engine);
}

int QireSerializeParser::LoadRawSerializeInfo(std::shared_ptr<QireCaptureRequest> qireRequest, uint32_t frameIndex,
                                              uint64_t timestamp)
{
    std::vector<unsigned int> rawFrames = qireRequest->GetFrameIndices(SerializeBufferType::SERIALIZE_RAW);
    bool listed = false;
    for (unsigned int index : rawFrames) {
        listed = listed || index == frameIndex;
    }
    if (!listed) {
        IPS_LOGD("frameIndex not found in frameVec, frameIdex %{public}u", frameIndex);
        return 0;
    }
    uint64_t offset = 0;
    uint64_t size = 0;
    (void)qireRequest->GetSerializeAddrInfo(SerializeBufferType::SERIALIZE_RAW, frameIndex, timestamp, offset, size);

    platform::MutexLock fileLock(m_fileMutex);
    auto it = m_fileMap.find(SerializeBufferType::SERIALIZE_RAW);
    if (it == m_fileMap.end()) {
        IPS_LOGD("cannot find file, type:%{public}d, frameIndex: %{public}d", SerializeBufferType::SERIALIZE_RAW,
                 static_cast<int>(frameIndex));
        return 0;
    }
    FILE *fp = it->second;
    IPS_CHECK_RETURN_RET(fp == nullptr, -1);
    std::shared_ptr<YxCamera::ICameraBuffer> cameraBuffer;
    if (yx::SerializeBlockReader::ReadRawBlock(fp, offset, cameraBuffer) != 0) {
        return -1;
    }
    platform::MutexLock lock(m_mutex);
    RawFrameEntry entry;
    entry.frameIndex = frameIndex;
    entry.timestamp = timestamp;
    entry.buffer = std::move(cameraBuffer);
    m_rawInfoList.push_back(std::move(entry));
    return 0;
}

int QireSerializeParser::AddSerializeInfo2List(std::shared_ptr<SerializeFrameInfo> info, uint64_t timestamp)
{
    platform::MutexLock lock(m_mutex);
    if (m_frameInfoList.size() <= m_maxListSize) {
        m_frameInfoList.push_back(std::move(info));
        IPS_LOGD("add serializeinfo succeed, timestamp:%{public}lu,list size %{public}lu", timestamp,
                 m_frameInfoList.size());
        m_listCond.NotifyAll();
        return 0;
    }
    while (true) {
        IPS_LOGD("serializeInfo wait timeout, timestamp: %{public}lu, list size %{public}lu", timestamp,
                 m_frameInfoList.size());
        if (m_taskFinished || m_frameInfoList.size() <= m_maxListSize) {
            break;
        }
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

QireSerializeParser::TimestampMatchState QireSerializeParser::GetMatchState(uint64_t front, uint64_t timestamp) const
{
    if (timestamp < front && m_findMatchedFrame) {
        IPS_LOGI("bypass matched by timestamp,, m_findMatchedFrame: %{public}d", m_findMatchedFrame);
        return TIMESTAMP_MATCHED;
    }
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
        return TIMESTAMP_FRONT_NEWER;
    }
    if (high < timestamp) {
        return TIMESTAMP_FRONT_OLDER;
    }
    return TIMESTAMP_MATCHED;
}

std::shared_ptr<QireSerializeParser::SerializeFrameInfo> QireSerializeParser::GetDeSerializeInfo(
    unsigned long key, unsigned long timestamp)
{
    if (LogEnabled()) {
        IPS_LOGI("try to get deserialize info, timestamp %{public}lu", timestamp);
    }
    platform::MutexLock lock(m_mutex);
    if (m_frameInfoList.empty() && !WaitForEntry(m_listCond, lock, m_frameInfoList, Clock::now() + WAIT_LIMIT)) {
        IPS_LOGI("deserialize info, wait end list size %{public}zu timestamp %{public}lu", m_frameInfoList.size(),
                 timestamp);
        return nullptr;
    }
    while (!m_frameInfoList.empty()) {
        std::shared_ptr<SerializeFrameInfo> head = m_frameInfoList.front();
        TimestampMatchState state = GetMatchState(head->timestamp, timestamp);
        WriteDebugTxt(key, state, head, timestamp);
        if (state == TIMESTAMP_FRONT_OLDER) {
            if (LogEnabled()) {
                IPS_LOGI(
                    "get deserialize info, front timestamp %{public}luis less than timestamp, timestamp %{public}lu",
                    static_cast<unsigned long>(head->timestamp), timestamp);
            }
            m_frameInfoList.pop_front();
            m_frameCond.NotifyAll();
            if (m_frameInfoList.empty() &&
                !WaitForEntry(m_listCond, lock, m_frameInfoList, Clock::now() + WAIT_LIMIT)) {
                if (LogEnabled()) {
                    IPS_LOGI("deserialize info, wait end list size %{public}zu timestamp %{public}lu",
                             m_frameInfoList.size(), timestamp);
                }
                return nullptr;
            }
            continue;
        }
        if (state == TIMESTAMP_MATCHED) {
            std::shared_ptr<SerializeFrameInfo> result(new (std::nothrow) SerializeFrameInfo(*head));
            IPS_CHECK_RETURN_RET(result == nullptr, nullptr);
            (void)GetRawBuffer(timestamp, result);
            m_frameInfoList.pop_front();
            m_frameCond.NotifyAll();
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

int QireSerializeParser::GetRawBuffer(uint64_t timestamp, std::shared_ptr<SerializeFrameInfo> info)
{
    if (m_rawInfoList.empty()) {
        IPS_LOGD("raw info list is empty");
        return 0;
    }
    const uint32_t rawOffset = static_cast<uint32_t>(ReadOffsetParameter(RAW_TIME_OFFSET_KEY, DEFAULT_RAW_TIME_OFFSET));
    // A timestamp below the tolerance would wrap t - r around and discard
    // every raw frame.
    const uint64_t low = timestamp > rawOffset ? timestamp - rawOffset : 0;
    while (!m_rawInfoList.empty() && m_rawInfoList.front().timestamp < low) {
        m_rawInfoList.pop_front();
    }
    if (m_rawInfoList.empty()) {
        return 0;
    }
    const RawFrameEntry &front = m_rawInfoList.front();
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

std::shared_ptr<QireSerializeParser::SerializeFrameInfo> QireSerializeParser::GetDeSerializeInfo()
{
    platform::MutexLock lock(m_mutex);
    if (m_frameInfoList.empty()) {
        if (!WaitForEntry(m_listCond, lock, m_frameInfoList, Clock::now() + WAIT_LIMIT)) {
            return nullptr;
        }
        IPS_LOGD("awake m_frameCond, deserialize info");
    }
    if (m_frameInfoList.empty()) {
        IPS_LOGE("failed to get deserialize info");
        return nullptr;
    }
    std::shared_ptr<SerializeFrameInfo> result(new (std::nothrow) SerializeFrameInfo(*m_frameInfoList.front()));
    IPS_CHECK_RETURN_RET(result == nullptr, nullptr);
    result->rawBuffer.reset();
    m_frameInfoList.pop_front();
    m_frameCond.NotifyAll();
    if (LogEnabled()) {
        IPS_LOGI("succeed to get deserialize info, erializeInfo->frameIndex %{public}lu",
                 static_cast<unsigned long>(result->frameIndex));
    }
    return result;
}

void QireSerializeParser::SetFindMatchedFrameFlag(bool flag)
{
    platform::MutexLock lock(m_mutex);
    if (flag) {
        m_findMatchedFrame = true;
    }
}

bool QireSerializeParser::GetFindMatchedFrameFlag() const
{
    platform::MutexLock lock(m_mutex);
    return m_findMatchedFrame;
}

void QireSerializeParser::WriteDebugTxt(unsigned long key, TimestampMatchState state,
                                        std::shared_ptr<SerializeFrameInfo> info, unsigned long timestamp)
{
    if (m_debugFile == nullptr || info == nullptr) {
        return;
    }
    (void)std::fflush(m_debugFile);
    std::string text;
    if (info->frameIndex == 1) {
        text = "\n\n" + std::to_string(key) + "\n";
    }
    text += std::to_string(info->frameIndex) + " " + std::to_string(info->timestamp) + " " + std::to_string(timestamp) +
            " " + (state == TIMESTAMP_MATCHED ? "success" : "fail") + "\n";
    if (std::fwrite(text.data(), 1, text.size(), m_debugFile) != text.size()) {
        IPS_LOGE("write failed");
    }
}

void QireSerializeParser::Stop()
{
    IPS_LOGI("begin to stop deserializer");
    {
        platform::MutexLock lock(m_mutex);
        m_taskFinished = true;
        m_frameCond.NotifyAll();
    }
    m_msgQueue.Stop();
    IPS_LOGI("begin to close fileMap");
    {
        platform::MutexLock lock(m_fileMutex);
        for (auto it = m_fileMap.begin(); it != m_fileMap.end();) {
            IPS_LOGI("begin to close file, bufferType %{public}d", it->first);
            (void)std::fclose(it->second);
            it = m_fileMap.erase(it);
            IPS_LOGI("close file end");
        }
    }
    IPS_LOGI("close fileMap end");
    {
        platform::MutexLock lock(m_mutex);
        m_frameInfoList.clear();
        m_rawInfoList.clear();
    }
    IPS_LOGI("stop deserializer end");
}
