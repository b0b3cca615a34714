#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// A file opened for reading (or appending) that is known to be a regular
// file. Stage files may be anything a crash or a hostile process left
// behind: the open never blocks (a named pipe or a device node would), a
// symbolic link in the last component is not followed (it could name any
// file the process may read or write), and anything that is not a regular
// file is refused with an error line, so callers handle it like an
// unreadable file.
class RegularFile {
public:
    // Only the trusted configuration files may be reached through a link.
    enum class Links { REFUSE, FOLLOW };

    // `path` is a host path (already resolved under the device root). On
    // refusal the result is not open.
    static RegularFile Open(const std::string &path, Links links = Links::REFUSE);
    // Opened for reading and appending, made (mode 0644) when absent; a link
    // is refused as by Open.
    static RegularFile OpenAppend(const std::string &path);

    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile &&other) noexcept;
    RegularFile &operator=(RegularFile &&other) noexcept;
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Size in bytes when the file was opened.
    uint64_t Size() const { return m_size; }

    // Reads exactly `len` bytes at `offset`; false on a short read or error
    // (errno tells which). `readBytes`, when given, gets the bytes read.
    bool ReadAt(uint64_t offset, void *buf, size_t len, size_t *readBytes = nullptr) const;

    // Hands the descriptor over to a stdio stream of `mode` that the caller
    // closes; null (and the descriptor closed) when no stream can be made.
    std::FILE *ReleaseToStream(const char *mode = "rb");

private:
    RegularFile(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    static RegularFile OpenWith(const std::string &path, int flags, Links links);
    void Close();

    int m_fd = -1;
    uint64_t m_size = 0;
};

}  // namespace platform
