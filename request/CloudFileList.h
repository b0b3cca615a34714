#pragma once

#include <cstdint>
#include <string>

// The two cloud files of one request, as the cloud file store finds them:
// device paths and their lengths in bytes (0 when a file is absent or not a
// regular file).
struct CloudFileList {
    std::string infoPath;
    uint64_t infoSize = 0;
    std::string dataPath;
    uint64_t dataSize = 0;
};
