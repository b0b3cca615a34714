#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Env.h"

// The file-operation component of the host: existence, size and removal of
// one stored file. Paths are device paths; they are resolved under the
// device root here, right before the file system is asked. A symbolic link
// is looked at as itself, never followed: it exists, has the size of its own
// entry, and its removal removes the link.
class FileOperate {
public:
    // The name of the helper threads of a directory measurement, as the
    // thread seam sees it.
    static constexpr const char *MEASURE_THREAD = "qir dir stat";

    static FileOperate &GetInstance();

    bool FileExists(const std::string &path);
    // Size in bytes of a regular file or a link; 0 when it is absent or
    // anything else.
    uint64_t GetFileSize(const std::string &path);
    // Size in bytes of the regular file an open stream reads; 0 for anything
    // else. Spares a second path lookup for a file that is already open.
    uint64_t GetStreamSize(FILE *fp);

    // What FileExists and GetFileSize would say about one file.
    using FileStat = platform::EntryStat;
    // Measures many files of one directory at once: `names` are plain names
    // in `dir` (a device path ending in "/"), `stats` gets one entry per name
    // in the same order. The directory is resolved and opened once, and a
    // large batch is shared out over a few threads, since each lookup is a
    // system call of its own.
    void GetFileStats(const std::string &dir, const std::vector<std::string> &names, std::vector<FileStat> &stats);
    // Lists `dir` (a device path ending in "/") and measures every entry but
    // "." and "..": `names` and `stats` get one entry each, in listing order,
    // a stat as GetFileStats gives it. Lets a caller measure a directory
    // before it knows which of its files it will ask about. -1, with both
    // lists empty, when the directory cannot be listed.
    int32_t GetDirectoryStats(const std::string &dir, std::vector<std::string> &names, std::vector<FileStat> &stats);

    // 0 when the file was removed, -1 otherwise. Directories are not removed.
    int32_t RemoveFile(const std::string &path);

    FileOperate(const FileOperate &) = delete;
    FileOperate &operator=(const FileOperate &) = delete;

private:
    FileOperate() = default;
};
