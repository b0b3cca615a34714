#include "request/FileManager.h"

#include <dirent.h>

#include <cstring>
#include <memory>
#include <utility>

#include "common/ImageTrace.h"
#include "host/FileOperate.h"
#include "platform/DeviceRoot.h"
#include "platform/FileSystemStats.h"
#include "platform/Log.h"
#include "request/StagePaths.h"

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle OpenDir(const std::string &dir)
{
    return DirHandle(opendir(platform::DeviceRoot::Resolve(dir).c_str()));
}

bool IsDotEntry(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

FileManager::FileManager(QIRReqType reqType) : m_reqType(reqType)
{
    platform::FileSystemStats stats;
    if (platform::FileSystemStatsProvider::Query(m_dataPath, stats) == 0) {
        m_totalSpace = stats.blockSize * stats.blockCount;
        IPS_LOGI("totalSize = %{public}lu.", m_totalSpace);
    }
    IPS_LOGI("DEBUG_MAX_SIZE=%{public}zu", static_cast<size_t>(DEBUG_MAX_SIZE()));
}

void FileManager::GetFileNames(const std::string &dir, std::vector<std::string> &names)
{
    IPS_LOGI("GetFileNames path = %{public}s", dir.c_str());
    DirHandle handle = OpenDir(dir);
    if (handle == nullptr) {
        IPS_LOGI("path[%{public}s] not existed.", dir.c_str());
        return;
    }
    while (struct dirent *entry = readdir(handle.get())) {
        if (IsDotEntry(entry->d_name)) {
            continue;
        }
        IPS_LOGI("readdir dir = %{public}s", entry->d_name);
        names.emplace_back(entry->d_name);
    }
}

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

void FileManager::ClearDirectory(const std::string &dir)
{
    DirHandle handle = OpenDir(dir);
    if (handle == nullptr) {
        IPS_LOGW("path[%{public}s] not existed.", dir.c_str());
        return;
    }
    while (struct dirent *entry = readdir(handle.get())) {
        if (IsDotEntry(entry->d_name)) {
            continue;
        }
        std::string path = dir + entry->d_name;
        if (FileOperate::GetInstance().RemoveFile(path) != 0) {
            IPS_LOGE("remove file failed! file = %{public}s", path.c_str());
        }
        IPS_LOGI("remove dir = %{public}s", path.c_str());
    }
}

uint64_t FileManager::GetFreeSpace(std::string path)
{
    platform::FileSystemStats stats;
    if (platform::FileSystemStatsProvider::Query(path, stats) != 0) {
        return 0;
    }
    return stats.blockSize * stats.blocksAvailable;
}

void FileManager::SyncSavedRequestTotalSize()
{
    auto paths = QIR_PATH_MAP.find(m_reqType);
    IPS_CHECK_RETURN(paths == QIR_PATH_MAP.end());
    platform::MutexLock lock(m_mutex);
    m_totalSizeOfSavedRequest = GetDirectorySize(paths->second.requestPath) + GetDirectorySize(paths->second.extraPath);
    IPS_LOGI("SyncTotalSizeSavedRequestInfo totalsize = %{public}lu.", m_totalSizeOfSavedRequest);
    yx::ImageTrace::Counter(yx::ImageTracePhases::STORED_BYTES, static_cast<int64_t>(m_totalSizeOfSavedRequest));
}

void FileManager::SetSavedRequestTotalSize(uint64_t size)
{
    platform::MutexLock lock(m_mutex);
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
    uint64_t limit = debugMaxSize != 0 ? debugMaxSize : thresh->second.maxSize;

    platform::MutexLock lock(m_mutex);
    uint32_t status = m_totalSizeOfSavedRequest >= limit ? FLASH_STATUS_SIZE_LIMIT : FLASH_STATUS_NORMAL;
    IPS_LOGI("CheckUsedFlashStatus totalsize = %{public}lu.", m_totalSizeOfSavedRequest);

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
    lock.Unlock();
    TriggerFlashStatusCallBack();
}

void FileManager::TriggerFlashStatusCallBack()
{
    IPS_LOGI("enter TriggerFlashStatusCallBack.");
    FlashStatusCallback callback;
    {
        platform::MutexLock lock(m_callbackMutex);
        callback = m_flashStatusCallback;
    }
    if (!callback) {
        IPS_LOGE("m_flashStatusCallback is null.");
        return;
    }
    uint32_t status;
    {
        platform::MutexLock lock(m_mutex);
        status = m_flashStatus;
    }
    callback(m_reqType, status);
}

void FileManager::RegisterFlashStatusCallBack(FlashStatusCallback callback)
{
    IPS_LOGI("enter RegisterFlashStatusCallBack.");
    platform::MutexLock lock(m_callbackMutex);
    m_flashStatusCallback = std::move(callback);
}
