/*
 * Derives new ids from the clock and from the file names already under the root, which are its
 * only record of ids in use. Next takes the later of the current time and one above the highest
 * stored request, then counts up. Nothing is reserved on disk, so two calls before a store can
 * return the same ids.
 */
#include "tools/enhance-host/RequestIds.h"

#include <ctime>
#include <filesystem>

#include "common/DecimalNumber.h"
#include "tools/enhance-host/StageListing.h"

namespace enhancehost {

namespace {

// The highest id among the names in a directory; false when there is none.
bool HighestName(const std::string &dir, uint64_t &highest)
{
    bool found = false;
    std::error_code ec;
    // A directory that cannot be opened gives the end iterator, so it counts as holding no ids.
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        uint64_t id = 0;
        // Names that do not parse as numbers are skipped. The found flag lets 0 count as a highest
        // id.
        if (yx::DecimalNumber::Parse(it->path().filename().string(), id) && (!found || id > highest)) {
            highest = id;
            found = true;
        }
    }
    return found;
}

}  // namespace

uint64_t RequestIds::FromTime(std::chrono::system_clock::time_point time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    if (ms < 0 || localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    char text[16];
    // Exactly 14 digits are required; a five-digit year would give 15 and shift every field.
    if (std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local) != 14) {
        return 0;
    }
    uint64_t id = 0;
    // Multiplying by 1000 makes room for the milliseconds, so 7 ms ends the id in 007.
    return yx::DecimalNumber::Parse(text, id) ? id * 1000 + static_cast<uint64_t>(ms % 1000) : 0;
}

std::vector<uint64_t> RequestIds::Next(const std::string &root, uint32_t count,
                                       std::chrono::system_clock::time_point now, std::string &error)
{
    uint64_t next = FromTime(now);
    uint64_t highest = 0;
    // A stored id at or above the current time, as after the clock was set back, moves the start
    // past it.
    if (HighestName(root + StageListing::REQUEST_DIR, highest) && highest >= next) {
        if (highest == UINT64_MAX) {
            error = "the root holds request " + std::to_string(highest) + ", and no id is above it";
            return {};
        }
        next = highest + 1;
    }
    // Subtracting avoids an overflow in the test itself, and count 0 is excluded because count - 1
    // would wrap. If next is UINT64_MAX - 1, two ids fit and three do not.
    if (count != 0 && next > UINT64_MAX - (count - 1)) {
        error = "the root's request ids leave no room for " + std::to_string(count) + " more above " +
                std::to_string(highest);
        return {};
    }
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
        ids.push_back(next + i);
    }
    return ids;
}

uint64_t RequestIds::FirstFreeBufferId(const std::string &root)
{
    uint64_t highest = 0;
    if (!HighestName(root + StageListing::EXTRA_DIR, highest)) {
        return 1;
    }
    // 0 tells the caller that no id is above the highest.
    return highest == UINT64_MAX ? 0 : highest + 1;
}

}  // namespace enhancehost
