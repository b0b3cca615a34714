/*
 * Keeps the byte count of one request type's stored files and turns it, together with the free
 * space of the data partition, into a flash status. Callers adjust the count as files come and go,
 * or have it measured again from the directories; none of these calls judges the status, so
 * CheckUsedFlashStatus has to follow for a change to be noticed. That check stores a new status
 * under m_mutex, lets go of the lock and has the callback told. The callback sits under its own
 * mutex, and the two mutexes are never held together.
 */
#include "request/FileManager.h"

#include <cerrno>
#include <utility>

#include "common/ImageTrace.h"
#include "host/FileOperate.h"
#include "platform/DeviceRoot.h"
#include "platform/Env.h"
#include "platform/FileSystemStats.h"
#include "platform/Log.h"
#include "stage/StagePaths.h"

namespace {

// `devicePath` is resolved under the device root here.
int32_t QueryFileSystem(const std::string &devicePath, platform::FileSystemStats &stats)
{
    if (platform::Env::Default()->GetFileSystemStats(platform::DeviceRoot::Resolve(devicePath), stats) != 0) {
        // Saved first, because the logging call may overwrite errno.
        const int err = errno;
        IPS_LOGE("statfs %{public}s failed, errno %{public}d", devicePath.c_str(), err);
        return -1;
    }
    return 0;
}

bool ListDirectory(const std::string &dir, std::vector<std::string> &names)
{
    return platform::Env::Default()->ListDirectory(platform::DeviceRoot::Resolve(dir), names) == 0;
}

}  // namespace

FileManager::FileManager(QIRReqType reqType) : m_reqType(reqType)
{
    platform::FileSystemStats stats;
    // Measured once, as block size times block count: 4096 * 1000 gives 4096000 bytes. On failure
    // m_totalSpace stays 0, and the low-space test in CheckUsedFlashStatus then cannot succeed.
    if (QueryFileSystem(m_dataPath, stats) == 0) {
        m_totalSpace = stats.blockSize * stats.blockCount;
        IPS_LOGI("totalSize = %{public}lu.", m_totalSpace);
    }
    IPS_LOGI("DEBUG_MAX_SIZE=%{public}zu", static_cast<size_t>(DEBUG_MAX_SIZE()));
}

// Appends to `names`: entries already there stay, and a directory that cannot be listed adds
// nothing.
void FileManager::GetFileNames(const std::string &dir, std::vector<std::string> &names)
{
    IPS_LOGI("GetFileNames path = %{public}s", dir.c_str());
    std::vector<std::string> listed;
    if (!ListDirectory(dir, listed)) {
        IPS_LOGI("path[%{public}s] not existed.", dir.c_str());
        return;
    }
    names.reserve(names.size() + listed.size());
    for (std::string &name : listed) {
        IPS_LOGI("readdir dir = %{public}s", name.c_str());
        names.push_back(std::move(name));
    }
}

// Adds up one GetFileSize per listed name; a directory that cannot be listed yields 0, the same as
// an empty one.
uint64_t FileManager::GetDirectorySize(const std::string &dir)
{
    std::vector<std::string> names;
    GetFileNames(dir, names);
    if (names.empty()) {
        IPS_LOGI("%{public}s have no file!", dir.c_str());
        return 0;
    }
    uint64_t total = 0;
    for (const std::string &name : names) {
        total += FileOperate::GetInstance().GetFileSize(dir + "/" + name);
    }
    return total;
}

// Leaves the running counts alone, so an instance that counts this directory needs its total set
// or synced afterwards. One failed removal does not stop the others.
void FileManager::ClearDirectory(const std::string &dir)
{
    std::vector<std::string> names;
    if (!ListDirectory(dir, names)) {
        IPS_LOGW("path[%{public}s] not existed.", dir.c_str());
        return;
    }
    for (const std::string &name : names) {
        // No separator is added here: "/a/b" and "x" would become "/a/bx", hence the trailing
        // slash `dir` needs.
        const std::string path = dir + name;
        if (FileOperate::GetInstance().RemoveFile(path) != 0) {
            IPS_LOGE("remove file failed! file = %{public}s", path.c_str());
        }
        IPS_LOGI("remove dir = %{public}s", path.c_str());
    }
}

uint64_t FileManager::GetFreeSpace(std::string path)
{
    platform::FileSystemStats stats;
    if (QueryFileSystem(path, stats) != 0) {
        return 0;
    }
    return stats.blockSize * stats.blocksAvailable;
}

void FileManager::SyncSavedRequestTotalSize()
{
    auto paths = QIR_PATH_MAP.find(m_reqType);
    IPS_CHECK_RETURN(paths == QIR_PATH_MAP.end());
    platform::MutexLock lock(m_mutex);
    // Measured with the lock held, so adds and decreases on other threads wait until the new count
    // is in place.
    m_totalSizeOfSavedRequest = GetDirectorySize(paths->second.requestPath) + GetDirectorySize(paths->second.extraPath);
    IPS_LOGI("SyncTotalSizeSavedRequestInfo totalsize = %{public}lu.", m_totalSizeOfSavedRequest);
    yx::ImageTrace::Counter(yx::ImageTracePhases::STORED_BYTES, static_cast<int64_t>(m_totalSizeOfSavedRequest));
}

void FileManager::SetSavedRequestTotalSize(uint64_t size)
{
    platform::MutexLock lock(m_mutex);
    // Replaces the count: sizes added before this call are kept only as far as `size` includes
    // them.
    m_totalSizeOfSavedRequest = size;
    IPS_LOGI("after scan m_totalSizeOfSavedRequest = %{public}lu", m_totalSizeOfSavedRequest);
    yx::ImageTrace::Counter(yx::ImageTracePhases::STORED_BYTES, static_cast<int64_t>(m_totalSizeOfSavedRequest));
}

void FileManager::AddSavedRequestTotalSize(uint64_t size)
{
    platform::MutexLock lock(m_mutex);
    m_totalSizeOfSavedRequest += size;
    IPS_LOGI("after Add m_totalSizeOfSavedRequest = %{public}lu", m_totalSizeOfSavedRequest);
    yx::ImageTrace::Counter(yx::ImageTracePhases::STORED_BYTES, static_cast<int64_t>(m_totalSizeOfSavedRequest));
}

void FileManager::DecreaseSavedRequestTotalSize(uint64_t size)
{
    platform::MutexLock lock(m_mutex);
    // Stops at 0 because the unsigned subtraction would wrap: taking 150 from 100 would leave a
    // huge count that reads as over the limit.
    if (m_totalSizeOfSavedRequest < size) {
        IPS_LOGE("size=%{public}lu, m_totalSizeOfSavedRequest=%{public}lu", size, m_totalSizeOfSavedRequest);
        m_totalSizeOfSavedRequest = 0;
    } else {
        m_totalSizeOfSavedRequest -= size;
    }
    IPS_LOGI("after dec m_totalSizeOfSavedRequest = %{public}lu", m_totalSizeOfSavedRequest);
    yx::ImageTrace::Counter(yx::ImageTracePhases::STORED_BYTES, static_cast<int64_t>(m_totalSizeOfSavedRequest));
}

uint64_t FileManager::GetSavedRequestTotalSize()
{
    platform::MutexLock lock(m_mutex);
    return m_totalSizeOfSavedRequest;
}

void FileManager::CheckUsedFlashStatus()
{
    auto thresh = QIR_FILE_THRESH_MAP.find(m_reqType);
    IPS_CHECK_RETURN(thresh == QIR_FILE_THRESH_MAP.end());
    uint64_t debugMaxSize = DEBUG_MAX_SIZE();
    // A nonzero debug size replaces the type's own limit. Reaching the limit exactly already
    // counts as full.
    uint64_t limit = debugMaxSize != 0 ? debugMaxSize : thresh->second.maxSize;

    platform::MutexLock lock(m_mutex);
    uint32_t status = m_totalSizeOfSavedRequest >= limit ? FLASH_STATUS_SIZE_LIMIT : FLASH_STATUS_NORMAL;
    IPS_LOGI("CheckUsedFlashStatus totalsize = %{public}lu.", m_totalSizeOfSavedRequest);

    // Judged last, so low space overrides the size limit. With a ratio of 0.25 and 1000 bytes in
    // total, 249 free bytes are low and 250 are not.
    uint64_t freeSpace = GetFreeSpace(m_dataPath);
    // Single precision on purpose: the threshold is a float ratio of the
    // partition, and only a free space strictly below it counts as low.
    if (thresh->second.freeRatio * static_cast<float>(m_totalSpace) > static_cast<float>(freeSpace)) {
        status = FLASH_STATUS_LOW_SPACE;
    }
    IPS_LOGI("GetFreeSpace totalsize = %{public}lu.", freeSpace);

    if (status == m_flashStatus) {
        return;
    }
    m_flashStatus = status;
    // TriggerFlashStatusCallBack takes m_mutex itself, and the callback must run without it.
    lock.Unlock();
    TriggerFlashStatusCallBack();
}

void FileManager::TriggerFlashStatusCallBack()
{
    IPS_LOGI("enter TriggerFlashStatusCallBack.");
    FlashStatusCallback callback;
    {
        platform::MutexLock lock(m_callbackMutex);
        // The copy keeps the function alive for the call below; a callback replaced in the
        // meantime may still run once more.
        callback = m_flashStatusCallback;
    }
    if (!callback) {
        IPS_LOGE("m_flashStatusCallback is null.");
        return;
    }
    uint32_t status;
    {
        platform::MutexLock lock(m_mutex);
        // Read here rather than passed in: if another thread has changed the status since, the
        // callback gets the newer value.
        status = m_flashStatus;
    }
    callback(m_reqType, status);
}

// Does not report the current status. A change that found no callback is already stored and is not
// repeated, so TriggerFlashStatusCallBack has to be called to deliver it.
void FileManager::RegisterFlashStatusCallBack(FlashStatusCallback callback)
{
    IPS_LOGI("enter RegisterFlashStatusCallBack.");
    platform::MutexLock lock(m_callbackMutex);
    m_flashStatusCallback = std::move(callback);
}
