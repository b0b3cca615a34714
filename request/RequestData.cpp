#include "request/RequestData.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "host/CameraBuffer.h"
#include "host/FileOperate.h"
#include "image_enhance/FrameReuseModule.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "serialize/SerializeTypes.h"
#include "serialize/serialize.h"
#include "stage/StagePaths.h"
#include "stage/StoredFileReader.h"

namespace {

constexpr const char *TRACE_TAG = "qireRequestManager";
constexpr uint32_t CAM_BUFFER_COUNT = 1;
constexpr uint32_t CAM_BUFFER_FORMAT = 257;
constexpr uint64_t CAM_BUFFER_USAGE = 2049;
constexpr uint64_t STORED_LENGTH_BYTES = yx::StoredFileReader::LENGTH_BYTES;

std::string GetRequestPath(QIRReqType type)
{
    auto it = QIR_PATH_MAP.find(type);
    return it == QIR_PATH_MAP.end() ? std::string() : it->second.requestPath;
}

std::string GetExtraDir(QIRReqType type)
{
    auto it = QIR_PATH_MAP.find(type);
    return it == QIR_PATH_MAP.end() ? std::string() : it->second.extraPath;
}

std::string GetExtraPath(QIRReqType type, uint64_t bufferId)
{
    return GetExtraDir(type) + std::to_string(bufferId);
}

FileManager *GetFileManager(QIRReqType type)
{
    return yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(type);
}

}  // namespace

RequestData::RequestData(uint64_t requestId, QIRReqType reqType) : m_requestId(requestId), m_reqType(reqType) {}

int32_t RequestData::LoadBufferImpl(uint64_t id, const LoadBufferInfo &info, BufferInfo &out)
{
    const std::string filePath = info.path + std::to_string(id);
    // Opened without blocking; a pipe, socket or directory is refused like
    // an unreadable file. The length comes from the opened file, which saves
    // a path lookup per file; a file that cannot be opened is measured by its
    // path, so that a missing or empty one is refused for its length first.
    const yx::StoredFileReader reader = yx::StoredFileReader::Open(platform::DeviceRoot::Resolve(filePath));
    const uint64_t fileLength =
        reader.IsOpen() ? reader.FileLength() : FileOperate::GetInstance().GetFileSize(filePath);
    IPS_LOGI("filePath %{public}s fileLength %{public}lu", filePath.c_str(), fileLength);
    IPS_CHECK_RETURN_RET(fileLength == 0, QIRCResultFail);
    if (!reader.IsOpen()) {
        IPS_GUARD_LOG_RET("fp == nullptr", "QIRCResultFail");
        return QIRCResultFail;
    }

    // A file shorter than the length field reads as a stored 0.
    const uint64_t realSize = reader.PayloadLength();
    IPS_LOGI("extra size: %{public}zu", static_cast<size_t>(realSize));
    IPS_CHECK_RETURN_RET(realSize == 0, QIRCResultFail);
    IPS_CHECK_RETURN_RET(realSize >= fileLength, QIRCResultFail);
    // Nothing is allocated for payload bytes the file does not hold.
    IPS_CHECK_RETURN_RET(realSize > fileLength - STORED_LENGTH_BYTES, QIRCResultFail);

    // The payload sits as far into the page-aligned buffer as it sits into
    // the file, so the bulk of the read copies page to page at the aligned
    // rate instead of to an address 8 bytes off.
    std::shared_ptr<YxCamera::ICameraBuffer> cameraBuffer = YxCamera::CameraBufferInterface::AllocCamBuffer(
        STORED_LENGTH_BYTES + realSize, CAM_BUFFER_COUNT, CAM_BUFFER_FORMAT, CAM_BUFFER_USAGE, info.name);
    IPS_CHECK_RETURN_RET(cameraBuffer == nullptr, QIRCResultFail);
    IPS_CHECK_RETURN_RET(cameraBuffer->GetVirtualAddress() == nullptr, QIRCResultFail);
    IPS_CHECK_RETURN_RET(cameraBuffer->GetBufferSize() < STORED_LENGTH_BYTES + realSize, QIRCResultFail);
    void *addr = static_cast<uint8_t *>(cameraBuffer->GetVirtualAddress()) + STORED_LENGTH_BYTES;

    errno = 0;
    size_t readSize = 0;
    if (!reader.ReadPayload(addr, readSize)) {
        const std::string reason =
            errno != 0 ? std::error_code(errno, std::generic_category()).message() : std::string("end of file");
        IPS_LOGE("err %{public}s:fread raw image %{public}s! read size=%{public}zu, fileLength=%{public}lu",
                 reason.c_str(), filePath.c_str(), readSize, realSize);
        return QIRCResultFail;
    }

    out.name = info.name;
    out.addr = addr;
    out.size = realSize;
    out.phyAddr = cameraBuffer->GetPhyAddress() + STORED_LENGTH_BYTES;
    out.id = id;
    out.buffer = std::move(cameraBuffer);
    out.fileLength = fileLength;
    IPS_LOGI("LoadBufferImpl success, id = %{public}lu.", id);
    return QIRCResultSuccess;
}

int32_t RequestData::LoadRequestInfoBuffer(uint64_t requestId)
{
    platform::MutexLock lock(m_mutex);
    return LoadRequestInfoBufferLocked(requestId);
}

int32_t RequestData::LoadRequestInfoBufferLocked(uint64_t requestId)
{
    auto loaded = std::make_shared<BufferInfo>();
    int32_t ret = LoadBufferImpl(requestId, LoadBufferInfo{GetRequestPath(m_reqType), "RequestData"}, *loaded);
    IPS_CHECK_RETURN_RET(ret != QIRCResultSuccess, ret);
    requestInfoBuffer = std::move(loaded);
    return QIRCResultSuccess;
}

void RequestData::ReleaseRequestInfoBuffer()
{
    std::shared_ptr<BufferInfo> released;
    platform::MutexLock lock(m_mutex);
    released = std::move(requestInfoBuffer);
}

int32_t RequestData::LoadExtraBuffer(uint64_t bufferId)
{
    auto loaded = std::make_shared<BufferInfo>();
    // The file is read without the lock; only the table change needs it.
    int32_t ret = LoadBufferImpl(bufferId, LoadBufferInfo{GetExtraDir(m_reqType), "ExtraBuffer"}, *loaded);
    IPS_CHECK_RETURN_RET(ret != QIRCResultSuccess, ret);
    platform::MutexLock lock(m_mutex);
    extraBuffersMap[bufferId] = std::move(loaded);
    return QIRCResultSuccess;
}

int32_t RequestData::LoadRequestAndExtraData(bool checkStatus)
{
    YX_TRACE_SCOPE(TRACE_TAG, "LoadRequestAndExtraData");
    uint64_t size = 0;
    int32_t ret = QIRCResultSuccess;
    {
        platform::MutexLock lock(m_mutex);
        ret = LoadRequestAndExtraDataLocked(size);
    }
    if (size == 0) {
        return ret;
    }
    // After the request's lock is gone: the status check may call back
    // into the front ends. A record that does not decode still takes its
    // bytes on disk, so they are counted all the same.
    FileManager *fileManager = GetFileManager(m_reqType);
    IPS_CHECK_RETURN_RET(fileManager == nullptr, QIRCResultFail);
    fileManager->AddSavedRequestTotalSize(size);
    if (checkStatus) {
        fileManager->CheckUsedFlashStatus();
    }
    return ret;
}

int32_t RequestData::LoadRequestAndExtraDataLocked(uint64_t &size)
{
    size = 0;
    ScannedRecord scanned;
    if (ScanRecordLocked(scanned) != QIRCResultSuccess) {
        size = scanned.recordLength;
        return QIRCResultFail;
    }
    if (scanned.counted) {
        return QIRCResultSuccess;
    }
    uint64_t total = scanned.recordLength;
    if (m_reqType == QIRReqType::CAP) {
        LoadCapExtraDataLocked(scanned.identifies, total);
    } else {
        LoadVidExtraDataLocked(scanned.bufferIds, total);
    }
    m_totalSize.store(total);
    size = total;
    return QIRCResultSuccess;
}

int32_t RequestData::ScanRecord(ScannedRecord &scanned)
{
    YX_TRACE_SCOPE(TRACE_TAG, "LoadRequestAndExtraData");
    platform::MutexLock lock(m_mutex);
    return ScanRecordLocked(scanned);
}

int32_t RequestData::ScanRecordLocked(ScannedRecord &scanned)
{
    scanned = ScannedRecord();
    if (requestInfoBuffer == nullptr && LoadRequestInfoBufferLocked(m_requestId) == QIRCResultFail) {
        IPS_GUARD_LOG_RET("LoadRequestInfoBuffer(uuid) == QIRCResultFail", "QIRCResultFail");
        CountUndecodedRecordLocked(scanned);
        return QIRCResultFail;
    }
    // Counted once: a request that already holds its bytes in the count and
    // its frame references is not counted again.
    if (m_totalSize.load() != 0 && m_recordDecoded) {
        scanned.counted = true;
        return QIRCResultSuccess;
    }

    ImageEnhance::QireCaptureRequest request;
    yx::DeserializeInfo info;
    info.buffer = static_cast<const uint8_t *>(requestInfoBuffer->addr);
    info.size = requestInfoBuffer->size;
    info.index = 0;
    if (request.Deserialize(info) != 0) {
        IPS_LOGE("Deserialize request record failed, requestId = %{public}lu", m_requestId);
        requestInfoBuffer.reset();
        CountUndecodedRecordLocked(scanned);
        return QIRCResultFail;
    }
    m_systemVersion = request.m_version;
    m_recordDecoded = true;
    if (m_totalSize.load() != 0) {
        // Counted as undecoded before; its extra buffers stay unknown.
        scanned.counted = true;
        return QIRCResultSuccess;
    }
    scanned.recordLength = requestInfoBuffer->fileLength;
    if (m_reqType == QIRReqType::CAP) {
        scanned.identifies = request.GetBufferIdentifies();
    } else {
        scanned.bufferIds = request.GetBuffers();
    }
    return QIRCResultSuccess;
}

void RequestData::CountUndecodedRecordLocked(ScannedRecord &scanned)
{
    if (m_totalSize.load() != 0) {
        return;
    }
    // A record that cannot be loaded or decoded still takes its bytes on
    // disk, and its removal takes them off again; a pipe or directory has none.
    scanned.recordLength =
        FileOperate::GetInstance().GetFileSize(GetRequestPath(m_reqType) + std::to_string(m_requestId));
    m_totalSize.store(scanned.recordLength);
}

const std::vector<uint64_t> &RequestData::ScannedRecord::ExtraIds(QIRReqType type, std::vector<uint64_t> &scratch) const
{
    if (type != QIRReqType::CAP) {
        return bufferIds;
    }
    scratch.clear();
    scratch.reserve(identifies.size());
    for (const BufferIdentify &identify : identifies) {
        scratch.push_back(identify.bufferId);
    }
    return scratch;
}

void RequestData::LoadScannedExtraData(const ScannedRecord &scanned, const FileOperate::FileStat *stats)
{
    platform::MutexLock lock(m_mutex);
    if (scanned.counted || m_totalSize.load() != 0) {
        return;
    }
    uint64_t total = scanned.recordLength;
    if (m_reqType == QIRReqType::CAP) {
        LoadCapExtraDataLocked(scanned.identifies, total, stats);
    } else {
        LoadVidExtraDataLocked(scanned.bufferIds, total, stats);
    }
    m_totalSize.store(total);
}

void RequestData::LoadCapExtraData(std::vector<BufferIdentify> &identifies, uint64_t &size)
{
    platform::MutexLock lock(m_mutex);
    LoadCapExtraDataLocked(identifies, size);
}

void RequestData::LoadCapExtraDataLocked(const std::vector<BufferIdentify> &identifies, uint64_t &size,
                                         const FileOperate::FileStat *known)
{
    std::unordered_set<uint64_t> seen(identifies.size());
    for (size_t i = 0; i < identifies.size(); ++i) {
        const bool frame = identifies[i].type == static_cast<uint32_t>(yx::SerializeBufferType::SERIALIZE_FRAME);
        RegisterExtraBufferLocked(identifies[i].bufferId, frame, known != nullptr ? &known[i] : nullptr, seen, size);
    }
}

void RequestData::LoadVidExtraData(std::vector<uint64_t> &bufferIds, uint64_t &size)
{
    platform::MutexLock lock(m_mutex);
    LoadVidExtraDataLocked(bufferIds, size);
}

void RequestData::LoadVidExtraDataLocked(const std::vector<uint64_t> &bufferIds, uint64_t &size,
                                         const FileOperate::FileStat *known)
{
    std::unordered_set<uint64_t> seen(bufferIds.size());
    for (size_t i = 0; i < bufferIds.size(); ++i) {
        RegisterExtraBufferLocked(bufferIds[i], false, known != nullptr ? &known[i] : nullptr, seen, size);
    }
}

void RequestData::RegisterExtraBufferLocked(uint64_t bufferId, bool sharedFrame, const FileOperate::FileStat *known,
                                            std::unordered_set<uint64_t> &seen, uint64_t &size)
{
    FileOperate::FileStat stat;
    if (known != nullptr) {
        stat = *known;
    } else {
        FileOperate &fileOperate = FileOperate::GetInstance();
        const std::string path = GetExtraPath(m_reqType, bufferId);
        // One look at the file system for the common case: a file with bytes exists.
        stat.size = fileOperate.GetFileSize(path);
        stat.exists = stat.size != 0 || fileOperate.FileExists(path);
    }
    if (!stat.exists) {
        return;
    }
    // Video records log each buffer they name.
    if (m_reqType != QIRReqType::CAP) {
        IPS_LOGI("extraBufferId = %{public}lu.", bufferId);
    }
    // A buffer id named twice is still one file: one reference and its
    // bytes once, or its removal would leave a reference for good.
    if (!seen.insert(bufferId).second) {
        return;
    }
    extraBuffersMap.emplace(bufferId, nullptr);
    if (!sharedFrame || FrameReuseModule::GetInstance().InitReference(bufferId) == 1) {
        size += stat.size;
    }
}

int32_t RequestData::RemoveRequestData()
{
    YX_TRACE_SCOPE(TRACE_TAG, "RemoveRequestData");
    FileManager *fileManager = GetFileManager(m_reqType);
    IPS_CHECK_RETURN_RET(fileManager == nullptr, QIRCResultFail);
    platform::MutexLock lock(m_mutex);
    IPS_LOGI("enter RemoveRequestData, requestInfoBuffer = {%{public}d}.", requestInfoBuffer == nullptr ? 1 : 0);
    // A request never counted (not loaded yet) is loaded first so that its
    // extra buffers are known and its bytes and frame references are in
    // the counts the removal takes them off. The status is checked by the
    // removing handler afterwards, not here under the lock.
    if (m_totalSize.load() == 0) {
        uint64_t size = 0;
        (void)LoadRequestAndExtraDataLocked(size);
        if (size != 0) {
            fileManager->AddSavedRequestTotalSize(size);
        }
    }
    requestInfoBuffer.reset();

    FileOperate &fileOperate = FileOperate::GetInstance();
    const std::string recordPath = GetRequestPath(m_reqType) + std::to_string(m_requestId);
    const uint64_t recordSize = fileOperate.GetFileSize(recordPath);
    if (fileOperate.RemoveFile(recordPath) != 0) {
        IPS_LOGE("remove request file failed, requestId = %{public}lu", m_requestId);
        fileManager->SyncSavedRequestTotalSize();
        return QIRCResultFail;
    }
    // Counted whether it decoded or not (see CountUndecodedRecordLocked).
    fileManager->DecreaseSavedRequestTotalSize(recordSize);
    for (auto &entry : extraBuffersMap) {
        entry.second.reset();
        if (m_reqType == QIRReqType::CAP) {
            RemoveCapExtraBuffer(entry.first);
        } else {
            RemoveExtraBufferFile(entry.first);
        }
    }
    RemoveOutputData();
    return QIRCResultSuccess;
}

void RequestData::RemoveCapExtraBuffer(uint64_t bufferId)
{
    if (!FileOperate::GetInstance().FileExists(GetExtraPath(m_reqType, bufferId))) {
        IPS_GUARD_LOG("!FileOperate::GetInstance().FileExists(GetExtraPath(m_reqType, bufferId))");
        return;
    }
    if (FrameReuseModule::GetInstance().ReduceReference(bufferId) == 0) {
        RemoveExtraBufferFile(bufferId);
    }
}

void RequestData::RemoveExtraBufferFile(uint64_t bufferId)
{
    FileManager *fileManager = GetFileManager(m_reqType);
    IPS_CHECK_RETURN(fileManager == nullptr);
    FileOperate &fileOperate = FileOperate::GetInstance();
    const std::string path = GetExtraPath(m_reqType, bufferId);
    const uint64_t size = fileOperate.GetFileSize(path);
    if (fileOperate.RemoveFile(path) == 0) {
        fileManager->DecreaseSavedRequestTotalSize(size);
    } else {
        IPS_LOGE("remove extra file failed, bufferId = %{public}lu", bufferId);
        fileManager->SyncSavedRequestTotalSize();
    }
}

void RequestData::RemoveOutputData()
{
    if (m_reqType != QIRReqType::VID) {
        IPS_LOGD("QIR request type is not vid");
        return;
    }
    FileOperate &fileOperate = FileOperate::GetInstance();
    const std::string base = IPP_OUTPUT_PATH + std::to_string(m_requestId);
    (void)fileOperate.RemoveFile(base + "_vid");
    (void)fileOperate.RemoveFile(base + "_vid_tmp");
}

std::shared_ptr<BufferInfo> RequestData::GetRequestInfoBuffer()
{
    platform::MutexLock lock(m_mutex);
    return requestInfoBuffer;
}

std::shared_ptr<BufferInfo> RequestData::TakeExtraBuffer(uint64_t bufferId)
{
    platform::MutexLock lock(m_mutex);
    auto it = extraBuffersMap.find(bufferId);
    if (it == extraBuffersMap.end()) {
        return nullptr;
    }
    return std::move(it->second);
}

std::vector<uint64_t> RequestData::GetExtraBufferIds()
{
    platform::MutexLock lock(m_mutex);
    std::vector<uint64_t> ids;
    ids.reserve(extraBuffersMap.size());
    for (const auto &entry : extraBuffersMap) {
        ids.push_back(entry.first);
    }
    return ids;
}

std::map<uint64_t, uint64_t> RequestData::GetExtraBufferSizes()
{
    platform::MutexLock lock(m_mutex);
    std::map<uint64_t, uint64_t> sizes;
    for (const auto &entry : extraBuffersMap) {
        sizes.emplace(entry.first, entry.second == nullptr ? 0 : entry.second->size);
    }
    return sizes;
}

std::string RequestData::GetRecordSystemVersion()
{
    platform::MutexLock lock(m_mutex);
    return m_systemVersion;
}
