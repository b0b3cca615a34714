#pragma once

// The capture stage files under a device root by device path, with their
// bytes: what a test compares before and after a process of the service
// ended.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "stage/StagePaths.h"

namespace testsupport {

inline std::map<std::string, std::string> StageFileContents(const std::string &root)
{
    std::map<std::string, std::string> files;
    for (const std::string &dir : {PP_REQUEST_PATH, PP_EXTRA_PATH}) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(root + dir, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[dir + entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

}  // namespace testsupport
