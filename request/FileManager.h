#pragma once

// Storage bookkeeping of one request type: the running byte count of its
// stored requests, the flash status judged from that count and from the free
// space of the data partition, and the directory helpers that the request
// store and the cloud store use. One instance per type, registered in
// yx::Type2InstMap<QIRReqType, FileManager>.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/QIRDefines.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

// Flash status values.
constexpr uint32_t FLASH_STATUS_NORMAL = 0;
constexpr uint32_t FLASH_STATUS_SIZE_LIMIT = 1;
constexpr uint32_t FLASH_STATUS_LOW_SPACE = 2;

class FileManager {
public:
    // Called with no lock of the FileManager held, so it may call back into it.
    using FlashStatusCallback = std::function<void(QIRReqType, uint32_t)>;

    explicit FileManager(QIRReqType reqType);
    FileManager(const FileManager &) = delete;
    FileManager &operator=(const FileManager &) = delete;

    // Directory helpers; `dir` is a device path ending with "/".
    static void ClearDirectory(const std::string &dir);
    static void GetFileNames(const std::string &dir, std::vector<std::string> &names);
    static uint64_t GetDirectorySize(const std::string &dir);
    // Bytes available to unprivileged users on the file system of `path`; 0 on failure.
    static uint64_t GetFreeSpace(std::string path);

    void SyncSavedRequestTotalSize() EXCLUDES(m_mutex);
    // The start-up scan's measurement of the stage directories.
    void SetSavedRequestTotalSize(uint64_t size) EXCLUDES(m_mutex);
    void AddSavedRequestTotalSize(uint64_t size) EXCLUDES(m_mutex);
    void DecreaseSavedRequestTotalSize(uint64_t size) EXCLUDES(m_mutex);
    uint64_t GetSavedRequestTotalSize() EXCLUDES(m_mutex);

    // Recomputes the flash status; a change is reported through the callback
    // after the lock is released.
    void CheckUsedFlashStatus() EXCLUDES(m_mutex, m_callbackMutex);
    // Reports the current status through the callback.
    void TriggerFlashStatusCallBack() EXCLUDES(m_mutex, m_callbackMutex);
    void RegisterFlashStatusCallBack(FlashStatusCallback callback) EXCLUDES(m_callbackMutex);

private:
    platform::Mutex m_mutex;
    uint64_t m_totalSizeOfSavedRequest GUARDED_BY(m_mutex) = 0;
    const std::string m_dataPath = "/data";
    uint32_t m_flashStatus GUARDED_BY(m_mutex) = FLASH_STATUS_NORMAL;
    // A lock of its own: the callback may be registered while another thread
    // reports. It is copied out under this lock and called without any lock.
    platform::Mutex m_callbackMutex;
    FlashStatusCallback m_flashStatusCallback GUARDED_BY(m_callbackMutex);
    uint64_t m_totalSpace = 0;
    const QIRReqType m_reqType;
};
