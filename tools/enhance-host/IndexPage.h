#pragma once

// index.html of a run's pictures: the run's timeline when it was traced,
// then one row per capture with its picture and the PSNR of the single frame
// and of the merged result against the clean scene, then the means.

#include <string>
#include <vector>

namespace enhancehost {

struct IndexEntry {
    std::string imageId;
    std::string picture;  // file name relative to the page
    double singleDb = 0;
    double mergedDb = 0;
};

class IndexPage {
public:
    // timeline: markup put before the pictures (empty: none).
    static std::string Render(const std::vector<IndexEntry> &entries, const std::string &timeline = "");
    // 0 or -1 with error set.
    static int32_t Write(const std::string &path, const std::vector<IndexEntry> &entries, const std::string &timeline,
                         std::string &error);
    // Text made safe for HTML content and attribute values.
    static std::string Escape(const std::string &text);
};

}  // namespace enhancehost
