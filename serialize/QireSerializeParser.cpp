/*
 * Loads the frames of one stored request in the background and hands them to a consumer. Start
 * opens a data file per buffer kind and queues DoDeserialize; that task reads each frame's blocks
 * through SerializeBlockReader and puts them into m_frameList, from which the GetDeSerializeInfo
 * overloads take them. The task and the callers share m_fileMap, guarded by m_fileMutex, and the
 * frame list. Stop ends the task, closes the files and empties the list, in that order.
 */
#include "serialize/QireSerializeParser.h"

#include <cstdlib>
#include <memory>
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
#include "platform/RegularFile.h"
#include "serialize/QireSerializeParserImpl.h"
#include "serialize/SerializeBlockReader.h"
#include "stage/StagePaths.h"

using ImageEnhance::QireCaptureRequest;
using yx::BufferCompressType;
using yx::SerializeBufferType;

namespace {

constexpr int32_t MSG_QUEUE_PRIORITY = 6;
constexpr size_t REAL_PATH_LEN = 4096;

bool LogEnabled()
{
    return yx::Singleton<yx::QirDebugEnable>::GetInstance().IsQirLogEnable();
}

bool TxtEnabled()
{
    return yx::Singleton<yx::QirDebugEnable>::GetInstance().IsQirTxtEnable();
}

// The debug text is opened without blocking and only when it is a regular
// file, whatever was left at its path: a link there is refused, or the
// parser would append to whatever file it names.
FILE *OpenDebugText(const std::string &path)
{
    platform::RegularFile file = platform::RegularFile::OpenAppend(path);
    return file.IsOpen() ? file.ReleaseToStream("a+") : nullptr;
}

}  // namespace

// The debug text is opened only here, so a parser built with the switch off isn't given one later.
// The stream is null when the file was refused.
QireSerializeParser::QireSerializeParser() : m_impl(std::make_unique<Impl>())
{
    LoadTimeOffset();
    if (TxtEnabled()) {
        m_impl->m_frameList.SetDebugText(OpenDebugText(platform::DeviceRoot::Resolve(DEBUG_TXT_PATH)));
    }
}

QireSerializeParser::~QireSerializeParser()
{
    // The producer task reaches this object: it must have ended, and the
    // data files are released with it, before the members go.
    bool filesOpen = false;
    {
        platform::MutexLock lock(m_impl->m_fileMutex);
        filesOpen = !m_impl->m_fileMap.empty();
    }
    // This also cleans up after a Start that failed once the queue was running or some files were
    // open.
    if (m_impl->m_msgQueue.IsStarted() || filesOpen) {
        Stop();
    }
}

void QireSerializeParser::LoadTimeOffset()
{
    const int32_t timeOffset = yx::SerializeFrameList::ReadTimeOffset(TIME_OFFSET_KEY, DEFAULT_TIME_OFFSET);
    m_impl->m_frameList.SetTimeOffset(timeOffset);
    IPS_LOGI("LoadTimeOffset, %{public}d", timeOffset);
}

// The files are opened before the task is queued, so the task finds them in the map. A return of 0
// means that the task is queued, not that a frame was read. After -1 the queue may be running and
// some files open; Stop or the destructor releases them.
int QireSerializeParser::Start(std::shared_ptr<QireCaptureRequest> qireRequest)
{
    IPS_LOGI("begin to start deserialize");
    IPS_CHECK_RETURN_RET(qireRequest == nullptr, -1);
    qireRequest->PrintInfo();
    if (m_impl->m_msgQueue.Start("QireSerializeParser", MSG_QUEUE_PRIORITY) != 0) {
        IPS_LOGE("start qire deserializer msg queue failed");
        return -1;
    }
    if (OpenSerializeFile(qireRequest) != 0) {
        IPS_LOGE("open serialize file failed");
        return -1;
    }
    // The task holds the request by shared pointer, so the caller may drop its own; the parser is
    // held by a plain pointer and must outlive the task. The result of DoDeserialize is dropped,
    // so a failure there doesn't reach Start's caller.
    auto task = [this, qireRequest]() { (void)DoDeserialize(qireRequest); };
    std::shared_ptr<Ips::IMsgHandler> handler(new (std::nothrow) Ips::GeneralMsgHandler(task, ""));
    if (handler == nullptr || m_impl->m_msgQueue.QueueMsg(handler, 0, 0) != 0) {
        IPS_LOGE("queue deserialize task failed");
        return -1;
    }
    IPS_LOGI("start deserialize end");
    return 0;
}

// One kind without a buffer id, or without a file that opens, fails the whole request. Streams
// opened before the failure stay in m_fileMap, which owns them until Stop closes them.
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
            platform::MutexLock lock(m_impl->m_fileMutex);
            // emplace leaves an existing entry alone. For a kind listed twice, GetBufferId
            // returned the same id both times, so the second stream is on the same path and is
            // closed here rather than lost.
            if (!m_impl->m_fileMap.emplace(bufferType, fp).second) {
                (void)std::fclose(fp);
            }
        }
        IPS_LOGI("emplace fp end, bufferType: %{public}d", bufferType);
    }
    return 0;
}

// Walks the frame indices of SERIALIZE_FRAME and collects the other kinds by the same index.
// dbInfo and statInfo may be null in an entry that is handed over, so a consumer has to test them.
// Without the frame's own data, or with a raw block that fails to read, the task ends and later
// frames aren't loaded.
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
        // Asked before each frame, so Finish, which Stop calls first, ends the task without
        // reading the next one.
        if (m_impl->m_frameList.Finished()) {
            IPS_LOGI("task finished");
            return 0;
        }
        // Each successful lookup overwrites the timestamp, so SERIALIZE_FRAME has to come last:
        // with 100 for dbInfo, 101 for statInfo and 102 for the frame, the entry is filed under
        // 102.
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
        // The raw frame goes into the list before the entry of the same index, so a consumer that
        // gets the entry can already look for its raw buffer.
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
    // Compression and file come from the kind's first aux entry, but the address may come from a
    // later one, so entries repeated for a kind have to share both.
    BufferCompressType compressType = qireRequest->GetCompressType(type);
    // The mutex is held through the read, not just the map lookup, because Stop closes the streams
    // under it: otherwise a stream could be closed in the middle of a read.
    platform::MutexLock lock(m_impl->m_fileMutex);
    auto it = m_impl->m_fileMap.find(type);
    if (it == m_impl->m_fileMap.end()) {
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
    return yx::SerializeBlockReader::ReadFrameBlock(fp, compressType, offset, size, m_impl->m_engine);
}

std::shared_ptr<QirNormalBuffer> QireSerializeParser::Uncompress(std::shared_ptr<QirNormalBuffer> buffer,
                                                                 uint64_t extraSize, BufferCompressType compressType,
                                                                 uint64_t &size)
{
    return yx::SerializeBlockReader::Inflate(std::move(buffer), extraSize, compressType, size, m_impl->m_engine);
}

// Having no raw data is not an error: a frame that isn't listed, or a kind without an open file,
// gives 0 and the task goes on. A failed read gives -1, which ends it.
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
    // `timestamp` is a copy, and a successful lookup replaces it with the raw entry's own time.
    // The raw frame is filed under that time, while the caller keeps the frame's.
    uint64_t offset = 0;
    uint64_t size = 0;
    (void)qireRequest->GetSerializeAddrInfo(SerializeBufferType::SERIALIZE_RAW, frameIndex, timestamp, offset, size);

    std::shared_ptr<YxCamera::ICameraBuffer> cameraBuffer;
    {
        platform::MutexLock fileLock(m_impl->m_fileMutex);
        auto it = m_impl->m_fileMap.find(SerializeBufferType::SERIALIZE_RAW);
        if (it == m_impl->m_fileMap.end()) {
            IPS_LOGD("cannot find file, type:%{public}d, frameIndex: %{public}d", SerializeBufferType::SERIALIZE_RAW,
                     static_cast<int>(frameIndex));
            return 0;
        }
        FILE *fp = it->second;
        IPS_CHECK_RETURN_RET(fp == nullptr, -1);
        if (yx::SerializeBlockReader::ReadRawBlock(fp, offset, cameraBuffer) != 0) {
            return -1;
        }
    }
    m_impl->m_frameList.AddRawFrame(frameIndex, timestamp, std::move(cameraBuffer));
    return 0;
}

int QireSerializeParser::AddSerializeInfo2List(std::shared_ptr<SerializeFrameInfo> info, uint64_t timestamp)
{
    return m_impl->m_frameList.Add(std::move(info), timestamp);
}

// From here to WriteDebugTxt the methods only forward: the entries and the matched flag live in
// m_frameList, and this class keeps no second copy to bring in line.
QireSerializeParser::TimestampMatchState QireSerializeParser::GetMatchState(uint64_t front, uint64_t timestamp) const
{
    return m_impl->m_frameList.GetMatchState(front, timestamp);
}

std::shared_ptr<QireSerializeParser::SerializeFrameInfo> QireSerializeParser::GetDeSerializeInfo(
    unsigned long key, unsigned long timestamp)
{
    return m_impl->m_frameList.TakeMatching(key, timestamp);
}

int QireSerializeParser::GetRawBuffer(uint64_t timestamp, std::shared_ptr<SerializeFrameInfo> info)
{
    return m_impl->m_frameList.AttachRawBuffer(timestamp, std::move(info));
}

std::shared_ptr<QireSerializeParser::SerializeFrameInfo> QireSerializeParser::GetDeSerializeInfo()
{
    return m_impl->m_frameList.TakeOldest();
}

void QireSerializeParser::SetFindMatchedFrameFlag(bool flag)
{
    m_impl->m_frameList.SetMatched(flag);
}

bool QireSerializeParser::GetFindMatchedFrameFlag() const
{
    return m_impl->m_frameList.Matched();
}

void QireSerializeParser::WriteDebugTxt(unsigned long key, TimestampMatchState state,
                                        std::shared_ptr<SerializeFrameInfo> info, unsigned long timestamp)
{
    m_impl->m_frameList.WriteDebugTxt(key, state, std::move(info), timestamp);
}

// The order matters. Finish makes the task leave its loop at the next check. The queue is stopped
// before m_fileMutex is taken, because the task needs that mutex for its reads, and the files are
// closed after that. The list is cleared last, so that entries added while the task was ending go
// too.
void QireSerializeParser::Stop()
{
    IPS_LOGI("begin to stop deserializer");
    m_impl->m_frameList.Finish();
    m_impl->m_msgQueue.Stop();
    IPS_LOGI("begin to close fileMap");
    {
        platform::MutexLock lock(m_impl->m_fileMutex);
        for (auto it = m_impl->m_fileMap.begin(); it != m_impl->m_fileMap.end();) {
            IPS_LOGI("begin to close file, bufferType %{public}d", it->first);
            (void)std::fclose(it->second);
            // erase returns the next position, as the old iterator is no longer valid. Since the
            // map ends up empty, a second Stop closes no stream twice.
            it = m_impl->m_fileMap.erase(it);
            IPS_LOGI("close file end");
        }
    }
    IPS_LOGI("close fileMap end");
    m_impl->m_frameList.Clear();
    IPS_LOGI("stop deserializer end");
}
