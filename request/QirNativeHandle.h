#pragma once

// A handle around one file descriptor that host components can hand to the
// service with a trigger command. The handle owns its own descriptor (a
// duplicate, or one it opened) and closes it when destroyed.

#include <cstdint>
#include <string>

#include "image_enhance/Export.h"

class IPS_EXPORT QirNativeHandle {
public:
    // Duplicates the descriptor; the caller keeps its own.
    explicit QirNativeHandle(int32_t toBeDuppedFd);
    // Opens the file with permission 0600 for files it creates.
    QirNativeHandle(const std::string &path, int32_t flags);
    ~QirNativeHandle();
    QirNativeHandle(const QirNativeHandle &) = delete;
    QirNativeHandle &operator=(const QirNativeHandle &) = delete;

    // The handle's descriptor, -1 when it holds none.
    int32_t GetFd() const { return m_fd; }

    // Kept for the host's call shape; they carry no state.
    int32_t CreateHandle4Fd();
    int32_t UpdataSize(uint64_t size);
    void Dump() const;
    uint64_t GetSizePos() const;
    uint64_t GetMagicNumPos() const;
    bool CheckValid() const;

private:
    int32_t m_fd = -1;
};
