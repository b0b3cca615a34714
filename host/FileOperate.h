#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The file-operation component of the host: existence, size and removal of
// one stored file. Paths are device paths; they are resolved under the
// device root here, right before the file system is asked.
class FileOperate {
public:
    static FileOperate &GetInstance();

    bool FileExists(const std::string &path);
    // Size in bytes of a regular file; 0 when it is absent or not a regular file.
    uint64_t GetFileSize(const std::string &path);
    // 0 when the file was removed, -1 otherwise. Directories are not removed.
    int32_t RemoveFile(const std::string &path);

    // Test hook: the next `count` calls of RemoveFile fail without touching
    // the file system.
    void FailNextRemovals(uint32_t count);

    FileOperate(const FileOperate &) = delete;
    FileOperate &operator=(const FileOperate &) = delete;

private:
    FileOperate() = default;

    std::atomic<uint32_t> m_failRemovals{0};
};
