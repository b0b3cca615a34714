#pragma once

// The entries of one stage directory, as the tools list them: every name
// (not "." or ".."), sorted, with whether it is a regular file and its size.
// Nothing listed is followed or opened, so a link or a pipe in a stage
// directory is listed as what it is and never blocks the listing.

#include <cstdint>
#include <string>
#include <vector>

namespace stagelisting {

struct StageEntry {
    std::string name;
    // A regular file; false for a link, a directory, a pipe and the like.
    bool regular = false;
    // Bytes of a regular file; 0 for anything else.
    uint64_t bytes = 0;
};

class StageDirectory {
public:
    // The entries of the directory at a host path, sorted by name; false
    // (and none) when the directory cannot be opened.
    static bool List(const std::string &hostDir, std::vector<StageEntry> &entries);
};

}  // namespace stagelisting
