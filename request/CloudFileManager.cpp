/*
 * Keeps an account of the info and data file pairs in one directory and holds their total size
 * under a limit by deleting the pairs with the lowest ids. Adding a request measures its files on
 * disk, records the sum and then evicts while the total is too high; removing one deletes its
 * files and takes the recorded sum off again. Loading goes straight to the files and does not
 * consult the account. The account lives only in memory, so in a new process it is empty until
 * InitExistRequest rebuilds it from the directory.
 */
#include "image_enhance/CloudFileManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "common/QIRMessage.h"
#include "host/CameraBuffer.h"
#include "host/FileOperate.h"
#include "platform/DeviceRoot.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/ParameterReader.h"
#include "platform/RegularFile.h"
#include "platform/ThreadAnnotations.h"
#include "request/CloudFileBuffer.h"
#include "request/CloudFileList.h"
#include "request/CloudPaths.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"

namespace {

constexpr uint64_t MIB_SHIFT = 20;
// The largest count of mebibytes that can be shifted left by 20 bits and still fit in an int64_t.
constexpr int64_t MAX_SIZE_MIB = INT64_MAX >> MIB_SHIFT;
// Room after the content for the blob trailer that the raw-data reader writes.
constexpr uint64_t TRAILER_ROOM = 8;
constexpr uint64_t BUFFER_ALIGN = 4096;
// A camera buffer reports its size in 32 bits.
constexpr uint64_t MAX_LOAD_SIZE = UINT32_MAX - TRAILER_ROOM - (BUFFER_ALIGN - 1);
constexpr uint32_t CAM_BUFFER_COUNT = 1;
constexpr uint32_t CAM_BUFFER_FORMAT = 257;
constexpr uint64_t CAM_BUFFER_USAGE = 0x100000801ULL;
constexpr uint32_t FROM_CLOUD = 1;

// Lets a unique_ptr own the stream, so that every return after the open closes it.
struct FileCloser {
    void operator()(std::FILE *fp) const { (void)std::fclose(fp); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The status of the read is ignored because ParseMaxFileSize answers text it cannot use with the
// default limit.
uint64_t ReadMaxFileSize()
{
    std::string text;
    (void)platform::ParameterReader::GetText(CLOUD_MAX_SIZE_KEY, text);
    return CloudFileManager::ParseMaxFileSize(text.c_str());
}

// "<decimal id>.info" or "<decimal id>.data"; false for every other name,
// since only those two files of an id are ever deleted with it.
bool ParseCloudFileName(const std::string &name, uint64_t &requestId)
{
    for (const std::string *suffix : {&CLOUD_INFO_SUFFIX, &CLOUD_DATA_SUFFIX}) {
        // The name must be longer than the suffix, so a bare ".info" has no id and is turned down.
        // For "12.info" the part handed to ParseRequestId is "12", and its verdict is final.
        if (name.size() > suffix->size() && name.compare(name.size() - suffix->size(), suffix->size(), *suffix) == 0) {
            return RequestManager::ParseRequestId(name.substr(0, name.size() - suffix->size()), requestId);
        }
    }
    return false;
}

}  // namespace

// Every operation holds m_mutex for its whole run, file reads, deletions and
// callback invocations included: a callback must not call back into the store.
struct CloudFileManager::Impl {
    explicit Impl(uint64_t maxFileSize) : m_maxFileSize(maxFileSize) {}

    // Measures and records the request without evicting anything; AddRequest does that afterwards.
    int32_t AddRequestImpl(uint64_t requestId) REQUIRES(m_mutex);
    // True when neither of the request's files is left.
    bool RemoveRequestImpl(uint64_t requestId) REQUIRES(m_mutex);
    // Deletes one file of the request when it exists; true when it is gone.
    static bool RemoveCloudFile(uint64_t requestId, const std::string &path, uint64_t size, bool recorded,
                                const char *kind);
    void RemoveOverSizeRequest(const QIRMsgCallback &callback) REQUIRES(m_mutex);
    // Asks the file system anew on each call and touches no member, so it needs no lock
    // annotation.
    CloudFileList GetCloudFileList(uint64_t requestId) const;
    int32_t LoadFile(const std::string &path, uint64_t size, std::shared_ptr<YxCamera::ICameraBuffer> &out) const;

    platform::Mutex m_mutex;
    // Ascending ids are the eviction order.
    std::map<uint64_t, uint64_t> m_requestIds GUARDED_BY(m_mutex);
    // The sum of the values in m_requestIds. Whatever changes the map must change this under the
    // same lock, or eviction starts too early or too late.
    uint64_t m_totalSize GUARDED_BY(m_mutex) = 0;
    // Fixed at construction, which is why GetMaxFileSize can read it without the lock.
    const uint64_t m_maxFileSize;
};

CloudFileManager &CloudFileManager::GetInstance()
{
    // Never destroyed: the cloud handlers on the worker may still use it while
    // the process exits.
    static CloudFileManager *instance = new CloudFileManager();
    return *instance;
}

CloudFileManager::CloudFileManager() : m_impl(std::make_unique<Impl>(ReadMaxFileSize()))
{
    IPS_LOGI("maxFileSize = %{public}zu", static_cast<size_t>(m_impl->m_maxFileSize));
}

CloudFileManager::~CloudFileManager() = default;

uint64_t CloudFileManager::GetMaxFileSize() const
{
    return m_impl->m_maxFileSize;
}

// The text counts mebibytes: "2" gives 2097152 bytes. Null and text that ParseInt rejects for the
// range 1 to MAX_SIZE_MIB give the default limit.
uint64_t CloudFileManager::ParseMaxFileSize(const char *text)
{
    int64_t mebibytes = 0;
    if (text == nullptr || !platform::ParameterReader::ParseInt(text, 1, MAX_SIZE_MIB, mebibytes)) {
        return CLOUD_DEFAULT_MAX_SIZE;
    }
    return static_cast<uint64_t>(mebibytes) << MIB_SHIFT;
}

CloudFileList CloudFileManager::Impl::GetCloudFileList(uint64_t requestId) const
{
    FileOperate &fileOperate = FileOperate::GetInstance();
    CloudFileList list;
    const std::string base = CLOUD_PATH + std::to_string(requestId);
    list.infoPath = base + CLOUD_INFO_SUFFIX;
    list.infoSize = fileOperate.GetFileSize(list.infoPath);
    list.dataPath = base + CLOUD_DATA_SUFFIX;
    list.dataSize = fileOperate.GetFileSize(list.dataPath);
    return list;
}

// Records first and evicts second. With a limit of 100 and the sizes 60 for id 5 and 30 for id 7,
// adding id 9 with 40 makes 130, so id 5 goes and 70 is left. Eviction looks at ids alone, so a
// newcomer with the lowest id is the first to go, and the call still returns success.
int32_t CloudFileManager::AddRequest(uint64_t requestId, QIRMsgCallback callback)
{
    platform::MutexLock lock(m_impl->m_mutex);
    if (m_impl->AddRequestImpl(requestId) != QIRCResultSuccess) {
        return QIRCResultFail;
    }
    if (m_impl->m_totalSize > m_impl->m_maxFileSize) {
        m_impl->RemoveOverSizeRequest(callback);
    }
    return QIRCResultSuccess;
}

int32_t CloudFileManager::Impl::AddRequestImpl(uint64_t requestId)
{
    IPS_LOGI("start requestId = %{public}lu", requestId);
    const CloudFileList list = GetCloudFileList(requestId);
    // An empty file counts as a missing one. This return and the next come before any change to
    // the account, so a refused request keeps the entry it had.
    if (list.infoSize == 0 || list.dataSize == 0) {
        IPS_LOGE("requestId = %{public}lu get file failed", requestId);
        return QIRCResultFail;
    }
    const uint64_t size = list.infoSize + list.dataSize;
    // A request larger than the whole limit is refused here; once recorded, it could push out
    // other requests and still not fit. A size equal to the limit is accepted.
    if (size > m_maxFileSize) {
        IPS_LOGE("requestId = %{public}lu, fileSize = %{public}zu too large", requestId, static_cast<size_t>(size));
        return QIRCResultFail;
    }
    auto recorded = m_requestIds.find(requestId);
    if (recorded != m_requestIds.end()) {
        // Adding an id again replaces its size. With a total of 100 and an old size of 30, a new
        // size of 50 gives 120; without this step the old 30 would be counted twice.
        m_totalSize -= recorded->second;
        IPS_LOGI("requestId = %{public}lu already added, update size %{public}zu to %{public}zu", requestId,
                 static_cast<size_t>(recorded->second), static_cast<size_t>(size));
    }
    m_totalSize += size;
    m_requestIds[requestId] = size;
    IPS_LOGI("end requestId = %{public}lu, size = %{public}zu, totalSize = %{public}zu", requestId,
             static_cast<size_t>(size), static_cast<size_t>(m_totalSize));
    return QIRCResultSuccess;
}

// Each pass erases the entry with the lowest id, whether or not its files could be deleted, so the
// loop ends after at most as many passes as there are entries.
void CloudFileManager::Impl::RemoveOverSizeRequest(const QIRMsgCallback &callback)
{
    IPS_LOGI("enter");
    while (m_totalSize > m_maxFileSize) {
        // begin() of an empty map must not be dereferenced. With no entries left the total has to
        // be zero, so it is reset.
        if (m_requestIds.empty()) {
            IPS_LOGE("m_requestIds is empty but m_totalSize = %{public}zu", static_cast<size_t>(m_totalSize));
            m_totalSize = 0;
            break;
        }
        const uint64_t requestId = m_requestIds.begin()->first;
        // The callback hears of a request only when both files are gone; after a failed deletion
        // the entry is dropped without a message.
        if (RemoveRequestImpl(requestId) && callback) {
            callback(QIRMsgDescriptor::MakeRequestRemoved(requestId, FROM_CLOUD));
        }
    }
}

// Works for ids that are not in the account too. If such an id has no files either, both count as
// gone and the callback is still invoked.
void CloudFileManager::RemoveRequest(uint64_t requestId, QIRMsgCallback callback)
{
    platform::MutexLock lock(m_impl->m_mutex);
    if (m_impl->RemoveRequestImpl(requestId) && callback) {
        callback(QIRMsgDescriptor::MakeRequestRemoved(requestId, FROM_CLOUD));
    }
}

bool CloudFileManager::Impl::RemoveCloudFile(uint64_t requestId, const std::string &path, uint64_t size, bool recorded,
                                             const char *kind)
{
    FileOperate &fileOperate = FileOperate::GetInstance();
    // Only a recorded request is expected to have both files, so a missing one is logged as an
    // error just for those.
    if (size == 0 && recorded) {
        IPS_LOGE("requestId = %{public}lu get %{public}s file failed", requestId, kind);
    }
    // Size 0 does not prove absence, since an empty file or something other than a regular file
    // reports it too. Only a path that does not exist counts as gone already; the rest goes on to
    // RemoveFile.
    if (size == 0 && !fileOperate.FileExists(path)) {
        return true;
    }
    if (int32_t ret = fileOperate.RemoveFile(path); ret != 0) {
        IPS_LOGE("remove file failed, ret = %{public}d, path = %{public}s", ret, path.c_str());
        return false;
    }
    return true;
}

bool CloudFileManager::Impl::RemoveRequestImpl(uint64_t requestId)
{
    IPS_LOGI("start requestId = %{public}lu", requestId);
    auto recorded = m_requestIds.find(requestId);
    const bool isRecorded = recorded != m_requestIds.end();
    if (!isRecorded) {
        // After a restart nothing is recorded until a host rebuilds the
        // account; the id's files go all the same, by name.
        IPS_LOGE("can't find requestId = %{public}lu", requestId);
    }
    const CloudFileList list = GetCloudFileList(requestId);
    // Both results are stored before they are combined, so a failure on the info file does not
    // keep the data file from being tried.
    const bool infoGone = RemoveCloudFile(requestId, list.infoPath, list.infoSize, isRecorded, "info");
    const bool dataGone = RemoveCloudFile(requestId, list.dataPath, list.dataSize, isRecorded, "data");
    if (!isRecorded) {
        return infoGone && dataGone;
    }
    // The account drops the request even when a deletion failed: a file that
    // cannot be deleted must not keep the eviction loop going.
    const uint64_t size = recorded->second;
    // The recorded size is taken off, not the one just measured, so that the total stays the sum
    // of the entries even if a file changed on disk. The values are unsigned: without this check a
    // total of 10 less 30 would wrap to a huge number and set off eviction of everything.
    if (m_totalSize < size) {
        IPS_LOGE("fileSize = %{public}zu, m_totalSize = %{public}zu", static_cast<size_t>(size),
                 static_cast<size_t>(m_totalSize));
        m_totalSize = 0;
    } else {
        m_totalSize -= size;
    }
    // This ends the iterator's validity; the log line below uses the size copied before.
    m_requestIds.erase(recorded);
    IPS_LOGI("end requestId = %{public}lu, size = %{public}zu, totalSize = %{public}zu", requestId,
             static_cast<size_t>(size), static_cast<size_t>(m_totalSize));
    return infoGone && dataGone;
}

// Appends two buffers to out, info first and data second, or leaves out untouched on failure. The
// request need not be in the account. The lock is held throughout, so an eviction cannot delete
// one file between the two loads.
int32_t CloudFileManager::GetRequest(uint64_t requestId, std::vector<CloudFileBuffer> &out)
{
    platform::MutexLock lock(m_impl->m_mutex);
    IPS_LOGI("start requestId = %{public}lu", requestId);
    const CloudFileList list = m_impl->GetCloudFileList(requestId);
    if (list.infoSize == 0 || list.dataSize == 0) {
        IPS_LOGE("requestId = %{public}lu get file failed", requestId);
        return QIRCResultFail;
    }
    CloudFileBuffer info{nullptr, list.infoSize};
    if (m_impl->LoadFile(list.infoPath, list.infoSize, info.buffer) != QIRCResultSuccess) {
        IPS_LOGE("requestId = %{public}lu load info file failed", requestId);
        return QIRCResultFail;
    }
    CloudFileBuffer data{nullptr, list.dataSize};
    if (m_impl->LoadFile(list.dataPath, list.dataSize, data.buffer) != QIRCResultSuccess) {
        IPS_LOGE("requestId = %{public}lu load data file failed", requestId);
        return QIRCResultFail;
    }
    // Appending waits until both loads have succeeded, so a caller never gets half a pair.
    out.push_back(std::move(info));
    out.push_back(std::move(data));
    IPS_LOGI("end requestId = %{public}lu", requestId);
    return QIRCResultSuccess;
}

// Reads the first size bytes of the file into a new camera buffer and zeroes the rest of it. The
// caller passes the length it measured earlier. out is set only on success; on the other paths the
// buffer and the file are released by their owners.
int32_t CloudFileManager::Impl::LoadFile(const std::string &path, uint64_t size,
                                         std::shared_ptr<YxCamera::ICameraBuffer> &out) const
{
    // Never blocks on what is not a regular file, and refuses it.
    platform::RegularFile file =
        platform::Env::Default()->OpenFile(platform::DeviceRoot::Resolve(path), platform::RegularFile::Links::REFUSE);
    if (!file.IsOpen()) {
        IPS_LOGE("%{public}s open failed, fopen error", path.c_str());
        return QIRCResultFail;
    }
    // The length was measured before the open; the buffer is sized from it
    // only when the opened file still holds that many bytes.
    IPS_CHECK_RETURN_RET(size == 0 || size > file.Size(), QIRCResultFail);
    // At the largest accepted size, 4294963192, adding the 8 trailer bytes gives 4294963200, an
    // exact multiple of 4096 that still fits in 32 bits.
    IPS_CHECK_RETURN_RET(size > MAX_LOAD_SIZE, QIRCResultFail);
    uint64_t bufferSize = size + TRAILER_ROOM;
    // Rounds up to whole blocks of 4096: a size of 4089 needs 4097 bytes and gets 8192, while 4088
    // needs exactly 4096 and stays there.
    if (bufferSize % BUFFER_ALIGN != 0) {
        const uint64_t originSize = bufferSize;
        bufferSize = (bufferSize / BUFFER_ALIGN + 1) * BUFFER_ALIGN;
        IPS_LOGI("buffer size: %{public}zu, origin size: %{public}zu", static_cast<size_t>(bufferSize),
                 static_cast<size_t>(originSize));
    }
    std::shared_ptr<YxCamera::ICameraBuffer> cameraBuffer = YxCamera::CameraBufferInterface::AllocCamBuffer(
        bufferSize, CAM_BUFFER_COUNT, CAM_BUFFER_FORMAT, CAM_BUFFER_USAGE, "CloudFile");
    if (cameraBuffer == nullptr) {
        IPS_LOGE("alloc cameraBuffer failed");
        return QIRCResultFail;
    }
    auto *addr = static_cast<uint8_t *>(cameraBuffer->GetVirtualAddress());
    if (addr == nullptr) {
        IPS_LOGE("get apva failed");
        return QIRCResultFail;
    }
    // The memset and the fread below rely on the buffer holding at least bufferSize bytes, so a
    // smaller one is refused before anything is written.
    IPS_CHECK_RETURN_RET(cameraBuffer->GetBufferSize() < bufferSize, QIRCResultFail);
    // The buffer leaves this process: what follows the content must not be
    // memory of an earlier buffer.
    std::memset(addr + size, 0, static_cast<size_t>(bufferSize - size));

    // The descriptor passes from file to the stream here, and fp closes it from now on.
    FilePtr fp(file.ReleaseToStream());
    IPS_CHECK_RETURN_RET(fp == nullptr, QIRCResultFail);
    // fread leaves errno alone at the end of the file, so clearing it first lets the message below
    // tell a read error from a file that ended early. An old value would be reported as the cause.
    errno = 0;
    const size_t readSize = std::fread(addr, 1, static_cast<size_t>(size), fp.get());
    // The file can still shrink after the size check, so a short read is a failure and the partly
    // filled buffer is dropped.
    if (readSize < size) {
        const std::string reason =
            errno != 0 ? std::error_code(errno, std::generic_category()).message() : std::string("end of file");
        IPS_LOGE("err %{public}s:fread raw image %{public}s! read size=%{public}zu, fileLength=%{public}zu",
                 reason.c_str(), path.c_str(), readSize, static_cast<size_t>(size));
        return QIRCResultFail;
    }
    out = std::move(cameraBuffer);
    return QIRCResultSuccess;
}

// Rebuilds the account from the directory listing. It does not evict: a total above the limit
// stays until the next successful AddRequest. A file whose partner is missing is recorded as well,
// so it can be evicted later.
void CloudFileManager::InitExistRequest()
{
    platform::MutexLock lock(m_impl->m_mutex);
    IPS_LOGI("start");
    std::vector<std::string> names;
    FileManager::GetFileNames(CLOUD_PATH, names);
    // A rebuild: what was recorded before is what the directory holds now,
    // so nothing is counted twice.
    m_impl->m_requestIds.clear();
    m_impl->m_totalSize = 0;
    FileOperate &fileOperate = FileOperate::GetInstance();
    for (const std::string &name : names) {
        uint64_t requestId = 0;
        // Other names are left out of the account and stay on disk, because removal by id could
        // not delete them.
        if (!ParseCloudFileName(name, requestId)) {
            IPS_LOGE("skip file %{public}s, not a cloud file", name.c_str());
            continue;
        }
        const uint64_t size = fileOperate.GetFileSize(CLOUD_PATH + name);
        // The two files of an id arrive as separate names and add up in one entry that starts at
        // zero: 12.info with 100 bytes and 12.data with 900 record 1000 for id 12.
        m_impl->m_requestIds[requestId] += size;
        m_impl->m_totalSize += size;
    }
    IPS_LOGI("end m_requestIds.size = %{public}zu, m_totalSize = %{public}zu, maxFileSize = %{public}zu",
             m_impl->m_requestIds.size(), static_cast<size_t>(m_impl->m_totalSize),
             static_cast<size_t>(m_impl->m_maxFileSize));
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// account.
std::map<uint64_t, uint64_t> CloudFileManager::GetRequestSizes()
{
    platform::MutexLock lock(m_impl->m_mutex);
    return m_impl->m_requestIds;
}

uint64_t CloudFileManager::GetTotalSize()
{
    platform::MutexLock lock(m_impl->m_mutex);
    return m_impl->m_totalSize;
}
