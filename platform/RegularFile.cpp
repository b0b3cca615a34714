#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Log.h"

namespace platform {

namespace {

// Of a file OpenAppend makes.
constexpr mode_t FILE_MODE = 0644;

}  // namespace

RegularFile RegularFile::Open(const std::string &path, Links links)
{
    return OpenWith(path, O_RDONLY, links);
}

RegularFile RegularFile::OpenAppend(const std::string &path)
{
    return OpenWith(path, O_RDWR | O_CREAT | O_APPEND, Links::REFUSE);
}

RegularFile RegularFile::OpenWith(const std::string &path, int flags, Links links)
{
    // O_NONBLOCK keeps the open itself from waiting for a writer of a FIFO.
    // It is left set: it changes nothing for a regular file, and clearing it
    // would cost two more system calls per stage file of a start-up scan.
    // O_NOFOLLOW also keeps O_CREAT from making the target of a dangling link.
    const int noFollow = links == Links::REFUSE ? O_NOFOLLOW : 0;
    int fd = open(path.c_str(), flags | noFollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        int err = errno;
        // A socket cannot even be opened; say what it is, as for a FIFO.
        struct stat st {};
        const int rc = links == Links::REFUSE ? lstat(path.c_str(), &st) : stat(path.c_str(), &st);
        if (rc == 0 && S_ISLNK(st.st_mode)) {
            IPS_LOGE("%{public}s is a symbolic link, refused", path.c_str());
        } else if (rc == 0 && !S_ISREG(st.st_mode)) {
            IPS_LOGE("%{public}s is not a regular file, refused", path.c_str());
        } else {
            IPS_LOGE("open %{public}s failed, errno %{public}d", path.c_str(), err);
        }
        return RegularFile();
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        IPS_LOGE("%{public}s is not a regular file, refused", path.c_str());
        close(fd);
        return RegularFile();
    }
    return RegularFile(fd, static_cast<uint64_t>(st.st_size));
}

RegularFile::~RegularFile()
{
    Close();
}

RegularFile::RegularFile(RegularFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0))
{
}

RegularFile &RegularFile::operator=(RegularFile &&other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void RegularFile::Close()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

bool RegularFile::ReadAt(uint64_t offset, void *buf, size_t len, size_t *readBytes) const
{
    size_t done = 0;
    bool complete = m_fd >= 0;
    auto *out = static_cast<char *>(buf);
    while (complete && done < len) {
        ssize_t got = pread(m_fd, out + done, len - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            complete = false;
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (readBytes != nullptr) {
        *readBytes = done;
    }
    return complete;
}

std::FILE *RegularFile::ReleaseToStream(const char *mode)
{
    if (m_fd < 0) {
        return nullptr;
    }
    std::FILE *fp = fdopen(m_fd, mode);
    if (fp == nullptr) {
        Close();
        return nullptr;
    }
    m_fd = -1;
    return fp;
}

}  // namespace platform
