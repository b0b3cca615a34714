#pragma once

// index.html of a run's pictures: one row per capture with its picture and
// the PSNR of the single frame and of the merged result against the clean
// scene, then the means.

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
    static std::string Render(const std::vector<IndexEntry> &entries);
    // 0 or -1 with error set.
    static int32_t Write(const std::string &path, const std::vector<IndexEntry> &entries, std::string &error);
    // Text made safe for HTML content and attribute values.
    static std::string Escape(const std::string &text);
};

}  // namespace enhancehost
