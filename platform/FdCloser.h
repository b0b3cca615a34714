#pragma once

#include <unistd.h>

namespace platform {

// Closes the file descriptor it was given when it goes; a negative one is
// left alone.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0) {
            (void)close(m_fd);
        }
    }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;
    int Get() const { return m_fd; }

private:
    const int m_fd;
};

}  // namespace platform
