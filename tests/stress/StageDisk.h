#pragma once

// What the capture stage directories hold on disk, measured without the
// store's byte count, to compare that count with.

#include <cstdint>
#include <string>
#include <vector>

#include "host/FileOperate.h"
#include "stage/StagePaths.h"

namespace stress {

inline uint64_t StageDiskBytes()
{
    uint64_t total = 0;
    for (const std::string &dir : {PP_REQUEST_PATH, PP_EXTRA_PATH}) {
        std::vector<std::string> names;
        std::vector<FileOperate::FileStat> stats;
        (void)FileOperate::GetInstance().GetDirectoryStats(dir, names, stats);
        for (const FileOperate::FileStat &stat : stats) {
            total += stat.size;
        }
    }
    return total;
}

}  // namespace stress
