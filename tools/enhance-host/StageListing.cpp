/*
 * Takes one snapshot of the two stage directories and renders it as text or JSON. List is the only
 * part that looks at the disk; Table and Json work from the contents passed in, so both describe
 * the same moment when given the same snapshot.
 */
#include "tools/enhance-host/StageListing.h"

#include <algorithm>

#include "tools/stage-listing/StageDirectory.h"

namespace enhancehost {

StageContents StageListing::List(const std::string &root)
{
    StageContents contents;
    std::vector<stagelisting::StageEntry> entries;
    // A missing directory lists empty.
    (void)stagelisting::StageDirectory::List(root + REQUEST_DIR, entries);
    for (const stagelisting::StageEntry &entry : entries) {
        if (entry.regular) {
            // Requests keep the bare name, which is their id.
            contents.requests.push_back({entry.name, entry.bytes});
        } else {
            // Other entries keep the full path, since the name alone would not tell which
            // directory holds it.
            contents.others.push_back(root + REQUEST_DIR + entry.name);
        }
    }
    (void)stagelisting::StageDirectory::List(root + EXTRA_DIR, entries);
    for (const stagelisting::StageEntry &entry : entries) {
        if (entry.regular) {
            // Extra buffers are only counted and summed, not listed one by one.
            ++contents.extraFiles;
            contents.extraBytes += entry.bytes;
        } else {
            contents.others.push_back(root + EXTRA_DIR + entry.name);
        }
    }
    // The paths come from two directories, so they are sorted together for a stable order.
    std::sort(contents.others.begin(), contents.others.end());
    return contents;
}

std::string StageListing::Table(const std::string &root, const StageContents &contents)
{
    // The byte total covers the extra buffers only; request sizes stand on their own lines.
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
    // Made an array explicitly, so that an empty root gives an empty list rather than null.
    nlohmann::json requests = nlohmann::json::array();
    for (const StoredRequest &request : contents.requests) {
        // The id stays a string: a 17-digit id is above 2^53, and a reader that holds numbers as
        // doubles could round it.
        requests.push_back({{"id", request.name}, {"bytes", request.bytes}});
    }
    return {{"root", root},
            {"requests", requests},
            {"extraFiles", contents.extraFiles},
            {"extraBytes", contents.extraBytes},
            {"others", contents.others}};
}

}  // namespace enhancehost
