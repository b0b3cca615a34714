#pragma once

// What a device root holds for inspect: the stored capture request records
// (named by their request ids) and the extra buffer files beside them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace enhancehost {

struct StoredRequest {
    std::string name;  // the request id, as the file is named
    uint64_t bytes = 0;
};

struct StageContents {
    std::vector<StoredRequest> requests;  // sorted by name
    uint32_t extraFiles = 0;
    uint64_t extraBytes = 0;
    std::vector<std::string> others;  // entries that are not regular files
};

class StageListing {
public:
    static constexpr const char *REQUEST_DIR = "/data/vendor/camera/ppdatas/request/";
    static constexpr const char *EXTRA_DIR = "/data/vendor/camera/ppdatas/extra/";

    // Never follows or opens what it lists; a missing directory lists empty.
    static StageContents List(const std::string &root);
    static std::string Table(const std::string &root, const StageContents &contents);
    static nlohmann::json Json(const std::string &root, const StageContents &contents);
};

}  // namespace enhancehost
