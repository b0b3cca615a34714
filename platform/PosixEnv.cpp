/*
 * Carries out thread, file and clock requests by direct calls to the operating system. Each method
 * stands alone and keeps nothing between calls, and the file operations report failure through
 * their return value.
 */
#include "platform/PosixEnv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace platform {

namespace {

// closedir also closes the descriptor that fdopendir took over, so ListDirectory closes fd itself
// only when fdopendir fails.
struct DirCloser {
    void operator()(DIR *dir) const { (void)closedir(dir); }
};

bool IsDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int PosixEnv::StartThread(const std::string &name, pthread_t &thread, void *(*entry)(void *), void *arg)
{
    (void)name;
    // The result is pthread_create's own error number, 0 on success; errno is not the place to
    // look. Default attributes make the thread joinable.
    return pthread_create(&thread, nullptr, entry, arg);
}

int32_t PosixEnv::ListDirectory(const std::string &dir, std::vector<std::string> &names)
{
    names.clear();
    // O_NONBLOCK: a FIFO left where a directory belongs must not hold the
    // open; O_DIRECTORY then refuses it.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::unique_ptr<DIR, DirCloser> listing(fdopendir(fd));
    if (listing == nullptr) {
        // close may change errno, so the cause of the fdopendir failure is saved and put back for
        // the caller.
        const int err = errno;
        (void)close(fd);
        errno = err;
        return -1;
    }
    while (struct dirent *entry = readdir(listing.get())) {
        if (!IsDotEntry(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    return 0;
}

EntryStat PosixEnv::StatEntry(const std::string &path)
{
    struct stat st {};
    EntryStat result;
    // lstat describes a symbolic link itself, so a dangling link still exists and its size is the
    // length of its target path.
    if (lstat(path.c_str(), &st) != 0) {
        return result;
    }
    result.exists = true;
    result.size = (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ? static_cast<uint64_t>(st.st_size) : 0;
    return result;
}

int32_t PosixEnv::RemoveFile(const std::string &path)
{
    // unlink removes a symbolic link and leaves its target in place.
    return unlink(path.c_str()) == 0 ? 0 : -1;
}

RegularFile PosixEnv::OpenFile(const std::string &path, RegularFile::Links links)
{
    return RegularFile::Open(path, links);
}

int32_t PosixEnv::GetFileSystemStats(const std::string &path, FileSystemStats &stats)
{
    struct statfs fs {};
    if (statfs(path.c_str(), &fs) != 0) {
        return -1;
    }
    stats.blockSize = static_cast<uint64_t>(fs.f_bsize);
    stats.blockCount = static_cast<uint64_t>(fs.f_blocks);
    // f_bavail counts the blocks open to unprivileged users, which can be fewer than all free
    // ones.
    stats.blocksAvailable = static_cast<uint64_t>(fs.f_bavail);
    return 0;
}

int64_t PosixEnv::NowSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace platform
