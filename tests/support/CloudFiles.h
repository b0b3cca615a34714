#pragma once

// Device paths of a cloud request's two files, as the cloud store names them.

#include <cstdint>
#include <string>

#include "image_enhance/CloudFileManager.h"
#include "request/CloudFileBuffer.h"
#include "request/CloudPaths.h"

namespace testsupport {

inline std::string CloudInfoPath(uint64_t id)
{
    return CLOUD_PATH + std::to_string(id) + CLOUD_INFO_SUFFIX;
}

inline std::string CloudDataPath(uint64_t id)
{
    return CLOUD_PATH + std::to_string(id) + CLOUD_DATA_SUFFIX;
}

}  // namespace testsupport
