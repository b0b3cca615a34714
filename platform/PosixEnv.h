/*
 * Declares the Env implementation that works on the live system. It adds no data members, and its
 * int32_t methods return 0 on success and -1 on failure, while StartThread passes on a pthread
 * error number.
 */
#pragma once

#include "platform/Env.h"

namespace platform {

// The real Env: the system calls themselves.
class PosixEnv : public Env {
public:
    int StartThread(const std::string &name, pthread_t &thread, void *(*entry)(void *), void *arg) override;
    int32_t ListDirectory(const std::string &dir, std::vector<std::string> &names) override;
    EntryStat StatEntry(const std::string &path) override;
    int32_t RemoveFile(const std::string &path) override;
    RegularFile OpenFile(const std::string &path, RegularFile::Links links) override;
    int32_t GetFileSystemStats(const std::string &path, FileSystemStats &stats) override;
    int64_t NowSeconds() override;
};

}  // namespace platform
