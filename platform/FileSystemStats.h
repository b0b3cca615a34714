#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The numbers of one statfs call that the storage checks use.
struct FileSystemStats {
    uint64_t blockSize = 0;
    uint64_t blockCount = 0;
    // Blocks available to unprivileged users.
    uint64_t blocksAvailable = 0;
};

// Seam over statfs, so that the free-space checks can be driven with given
// numbers or a failure instead of a real partition.
class FileSystemStatsProvider {
public:
    // Returns 0 and fills `stats` on success, -1 on failure. `devicePath` is a
    // device path; it is resolved under the device root here.
    using QueryFunc = std::function<int32_t(const std::string &devicePath, FileSystemStats &stats)>;

    static int32_t Query(const std::string &devicePath, FileSystemStats &stats);

    // Test hook: every later Query goes to `func` instead of statfs; an empty
    // function restores statfs.
    static void SetOverride(QueryFunc func);
    static void ClearOverride() { SetOverride(nullptr); }
};

}  // namespace platform
