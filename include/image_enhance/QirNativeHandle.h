#pragma once

/// \file
/// A file descriptor handle that host components hand to the service.

#include <cstdint>
#include <string>

#include "image_enhance/Export.h"

/// A handle around one file descriptor that host components can hand to the
/// service with a trigger command. The handle owns its own descriptor (a
/// duplicate, or one it opened, both close-on-exec) and closes it when
/// destroyed. Not shared between threads: each thread that builds one uses it.
class IPS_EXPORT QirNativeHandle {
public:
    /// Duplicates the descriptor; the caller keeps its own. On failure
    /// (a negative or closed descriptor) the handle holds none.
    /// \param toBeDuppedFd the descriptor to duplicate.
    explicit QirNativeHandle(int32_t toBeDuppedFd);
    /// Opens the file, with permission 0600 for a file it creates. On
    /// failure (logged with the error number) the handle holds none.
    /// \param path the file to open, as given (not under the device root).
    /// \param flags the open(2) flags.
    QirNativeHandle(const std::string &path, int32_t flags);
    /// Closes the handle's descriptor.
    ~QirNativeHandle();
    QirNativeHandle(const QirNativeHandle &) = delete;
    QirNativeHandle &operator=(const QirNativeHandle &) = delete;

    /// The handle's descriptor.
    /// \return the descriptor, -1 when the handle holds none.
    int32_t GetFd() const { return m_fd; }

    /// Kept for the host's call shape; does nothing.
    /// \return 0.
    int32_t CreateHandle4Fd();
    /// Kept for the host's call shape; does nothing.
    /// \param size ignored.
    /// \return 0.
    int32_t UpdataSize(uint64_t size);
    /// Kept for the host's call shape; does nothing.
    void Dump() const;
    /// Kept for the host's call shape.
    /// \return 0.
    uint64_t GetSizePos() const;
    /// Kept for the host's call shape.
    /// \return 0.
    uint64_t GetMagicNumPos() const;
    /// Kept for the host's call shape.
    /// \return true.
    bool CheckValid() const;

private:
    int32_t m_fd = -1;
};
