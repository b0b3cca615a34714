#pragma once

// Where the cloud files live and what the cloud store's limit is read from;
// the store (CloudFileManager) and the tests that lay out cloud files share
// them.

#include <cstdint>
#include <string>

// Never destroyed: the cloud handlers use them until the process ends.
inline const std::string &CLOUD_PATH = *new const std::string("/data/vendor/camera/ppdatas/cloud/");
inline const std::string &CLOUD_INFO_SUFFIX = *new const std::string(".info");
inline const std::string &CLOUD_DATA_SUFFIX = *new const std::string(".data");
constexpr const char *CLOUD_MAX_SIZE_KEY = "vendor.camera.debug.cloud.maxsize";
constexpr uint64_t CLOUD_DEFAULT_MAX_SIZE = 1073741824ULL;
