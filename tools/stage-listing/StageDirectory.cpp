#include "tools/stage-listing/StageDirectory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace stagelisting {

bool StageDirectory::List(const std::string &hostDir, std::vector<StageEntry> &entries)
{
    entries.clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(hostDir, ec);
    if (ec) {
        return false;
    }
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        StageEntry entry;
        entry.name = it->path().filename().string();
        std::error_code statError;
        // symlink_status: a link is listed as what it is, not followed.
        entry.regular = it->symlink_status(statError).type() == std::filesystem::file_type::regular;
        if (entry.regular) {
            const uint64_t bytes = it->file_size(statError);
            entry.bytes = statError ? 0 : bytes;
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const StageEntry &a, const StageEntry &b) { return a.name < b.name; });
    return true;
}

}  // namespace stagelisting
