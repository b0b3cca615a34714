#include "tools/enhance-host/StageListing.h"

#include <algorithm>
#include <filesystem>

namespace enhancehost {

namespace {

template <class Visit>
void ForEachEntry(const std::string &dir, std::vector<std::string> &others, Visit visit)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code statError;
        // symlink_status: a link is listed as what it is, not followed.
        if (it->symlink_status(statError).type() == std::filesystem::file_type::regular) {
            uint64_t bytes = it->file_size(statError);
            visit(it->path().filename().string(), statError ? 0 : bytes);
        } else {
            others.push_back(it->path().string());
        }
    }
}

}  // namespace

StageContents StageListing::List(const std::string &root)
{
    StageContents contents;
    ForEachEntry(root + REQUEST_DIR, contents.others, [&contents](const std::string &name, uint64_t bytes) {
        contents.requests.push_back({name, bytes});
    });
    ForEachEntry(root + EXTRA_DIR, contents.others, [&contents](const std::string &, uint64_t bytes) {
        ++contents.extraFiles;
        contents.extraBytes += bytes;
    });
    std::sort(contents.requests.begin(), contents.requests.end(),
              [](const StoredRequest &a, const StoredRequest &b) { return a.name < b.name; });
    std::sort(contents.others.begin(), contents.others.end());
    return contents;
}

std::string StageListing::Table(const std::string &root, const StageContents &contents)
{
    std::string text = "stored in " + root + ": " + std::to_string(contents.requests.size()) + " capture requests, " +
                       std::to_string(contents.extraFiles) + " extra buffer files (" +
                       std::to_string(contents.extraBytes) + " bytes)\n";
    for (const StoredRequest &request : contents.requests) {
        text += "  request " + request.name + "  " + std::to_string(request.bytes) + " bytes\n";
    }
    for (const std::string &other : contents.others) {
        text += "  not a regular file: " + other + "\n";
    }
    return text;
}

nlohmann::json StageListing::Json(const std::string &root, const StageContents &contents)
{
    nlohmann::json requests = nlohmann::json::array();
    for (const StoredRequest &request : contents.requests) {
        requests.push_back({{"id", request.name}, {"bytes", request.bytes}});
    }
    return {{"root", root},
            {"requests", requests},
            {"extraFiles", contents.extraFiles},
            {"extraBytes", contents.extraBytes},
            {"others", contents.others}};
}

}  // namespace enhancehost
