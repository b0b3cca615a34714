/*
 * Wraps one descriptor, duplicated from the caller's or opened from a path, and closes it on
 * destruction. The constructors return no error: a failure leaves m_fd at -1, which GetFd shows.
 */
#include "image_enhance/QirNativeHandle.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/Log.h"

namespace {
constexpr mode_t HANDLE_FILE_MODE = 0600;
}  // namespace

// The duplicate shares the file offset and status flags with the caller's descriptor, so reading
// through one moves the other.
QirNativeHandle::QirNativeHandle(int32_t toBeDuppedFd)
{
    IPS_CHECK_RETURN(toBeDuppedFd < 0);
    // Close-on-exec: the descriptor must not leak into processes the host starts.
    int32_t fd = fcntl(toBeDuppedFd, F_DUPFD_CLOEXEC, 0);
    IPS_CHECK_RETURN(fd < 0);
    m_fd = fd;
}

QirNativeHandle::QirNativeHandle(const std::string &path, int32_t flags)
{
    int32_t fd = open(path.c_str(), flags | O_CLOEXEC, HANDLE_FILE_MODE);
    if (fd < 0) {
        IPS_LOGE("fd %{public}d, file path:%{public}s, errno:%{public}d", fd, path.c_str(), errno);
        return;
    }
    m_fd = fd;
}

QirNativeHandle::~QirNativeHandle()
{
    // 0 is a valid descriptor, so only negative values mean there is nothing to close.
    if (m_fd >= 0) {
        (void)close(m_fd);
    }
}

int32_t QirNativeHandle::CreateHandle4Fd()
{
    return 0;
}

int32_t QirNativeHandle::UpdataSize(uint64_t)
{
    return 0;
}

void QirNativeHandle::Dump() const {}

uint64_t QirNativeHandle::GetSizePos() const
{
    return 0;
}

uint64_t QirNativeHandle::GetMagicNumPos() const
{
    return 0;
}

bool QirNativeHandle::CheckValid() const
{
    return true;
}
