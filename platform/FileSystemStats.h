#pragma once

#include <cstdint>

namespace platform {

// The numbers of one statfs call that the storage checks use.
struct FileSystemStats {
    uint64_t blockSize = 0;
    uint64_t blockCount = 0;
    // Blocks available to unprivileged users.
    uint64_t blocksAvailable = 0;
};

}  // namespace platform
