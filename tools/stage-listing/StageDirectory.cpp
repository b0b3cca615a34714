#include "tools/stage-listing/StageDirectory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Env.h"

namespace stagelisting {

bool StageDirectory::List(const std::string &hostDir, std::vector<StageEntry> &entries)
{
    entries.clear();
    // The names come from the service's own listing, so the tools see a
    // stage directory exactly as the store does.
    std::vector<std::string> names;
    if (platform::Env::Default()->ListDirectory(hostDir, names) != 0) {
        return false;
    }
    std::sort(names.begin(), names.end());
    for (std::string &name : names) {
        StageEntry entry;
        std::error_code statError;
        // symlink_status: a link is listed as what it is, not followed.
        const std::filesystem::path path = std::filesystem::path(hostDir) / name;
        entry.regular = std::filesystem::symlink_status(path, statError).type() == std::filesystem::file_type::regular;
        if (entry.regular) {
            const uint64_t bytes = std::filesystem::file_size(path, statError);
            entry.bytes = statError ? 0 : bytes;
        }
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace stagelisting
