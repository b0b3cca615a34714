#pragma once

// The pictures of a run: for every capture with a merged result, a PNG of
// its first noisy frame beside the merged result, the PSNR of both against
// the clean scene, and at the end index.html with the means.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/enhance-host/IndexPage.h"
#include "tools/enhance-host/SyntheticScene.h"

namespace enhancehost {

struct RunSummary;

class PictureSet {
public:
    PictureSet(std::string dir, const SyntheticScene &scene);

    // 0, or -1 with error set (a merged result of another size, a PNG that
    // cannot be written).
    int32_t Add(const std::string &imageId, uint64_t requestId, const HostImage &merged, std::string &error);
    // Markup of the run's timeline for the top of index.html.
    void SetTimeline(std::string timeline) { m_timeline = std::move(timeline); }
    // Writes index.html and puts the means and its path into the summary;
    // nothing when no picture was added. 0 or -1 with error set.
    int32_t Finish(RunSummary &summary, std::string &error);

    const std::vector<IndexEntry> &Entries() const { return m_entries; }

private:
    std::string m_dir;
    const SyntheticScene &m_scene;
    std::vector<IndexEntry> m_entries;
    std::string m_timeline;
};

}  // namespace enhancehost
