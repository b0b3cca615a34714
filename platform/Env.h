#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystemStats.h"
#include "platform/RegularFile.h"

namespace platform {

// What an lstat of one directory entry says: a symbolic link is looked at as
// itself, and only a regular file or a link has a size.
struct EntryStat {
    bool exists = false;
    uint64_t size = 0;
};

// The system's one way to the operating system's threads, files, directories
// and calendar clock. Product code asks Default() for it; PosixEnv is the
// real one, and a test puts an Env of its own in place for a scope with
// ScopedDefaultEnv to inject a number or a failure. Every path is a host
// path (already resolved under the device root).
class Env {
public:
    virtual ~Env() = default;

    // The process-wide Env. The caller's reference keeps it alive, so a
    // thread still inside a call is safe when a test's scope ends.
    static std::shared_ptr<Env> Default();

    // Starts `entry(arg)` on a new thread that the caller joins. Returns 0
    // with `thread` set, or the error of the creation. `name` says which of
    // the system's threads it is.
    virtual int StartThread(const std::string &name, pthread_t &thread, void *(*entry)(void *), void *arg) = 0;

    // The entries of `dir` but "." and "..", in listing order. -1, with
    // `names` empty, when it cannot be listed.
    virtual int32_t ListDirectory(const std::string &dir, std::vector<std::string> &names) = 0;
    virtual EntryStat StatEntry(const std::string &path) = 0;
    // 0 when the file (never a directory) was removed, -1 with errno set
    // otherwise.
    virtual int32_t RemoveFile(const std::string &path) = 0;
    // As RegularFile::Open: never blocks, refuses anything but a regular file.
    virtual RegularFile OpenFile(const std::string &path, RegularFile::Links links) = 0;
    // 0 and `stats` filled, or -1 with errno set.
    virtual int32_t GetFileSystemStats(const std::string &path, FileSystemStats &stats) = 0;

    // Calendar time in seconds since the epoch.
    virtual int64_t NowSeconds() = 0;

private:
    friend class ScopedDefaultEnv;
    // Puts `env` in place and returns the one it replaced.
    static std::shared_ptr<Env> Exchange(std::shared_ptr<Env> env);
};

}  // namespace platform
