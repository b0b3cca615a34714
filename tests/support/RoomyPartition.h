#pragma once

#include "tests/support/FaultEnv.h"

namespace testsupport {

// The data partition as a test sees it unless it sets numbers of its own:
// 1 TiB with half of it free. The machine's own disk may be nearly full, and
// a storage status read from it would make a test's outcome depend on it.
inline void UseRoomyPartition(FaultEnv &env)
{
    env.SetFileSystemStats([](const std::string &, platform::FileSystemStats &stats) {
        stats.blockSize = 4096;
        stats.blockCount = 1ULL << 28;
        stats.blocksAvailable = 1ULL << 27;
        return 0;
    });
}

}  // namespace testsupport
