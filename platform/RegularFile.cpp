#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Log.h"

namespace platform {

RegularFile RegularFile::Open(const std::string &path)
{
    // O_NONBLOCK keeps the open itself from waiting for a writer of a FIFO.
    // It is left set: it changes nothing for a regular file, and clearing it
    // would cost two more system calls per stage file of a start-up scan.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // A socket cannot even be opened; say what it is, as for a FIFO.
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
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

std::FILE *RegularFile::ReleaseToStream()
{
    if (m_fd < 0) {
        return nullptr;
    }
    std::FILE *fp = fdopen(m_fd, "rb");
    if (fp == nullptr) {
        Close();
        return nullptr;
    }
    m_fd = -1;
    return fp;
}

}  // namespace platform
