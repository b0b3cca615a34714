/*
 * Collects one entry per capture and turns them into means and a page at the end. Add scores and
 * draws a capture, and Finish averages the entries in m_entries, so it belongs after the last Add
 * and after SetTimeline. The scene is held by reference and must outlive this object.
 */
#include "tools/enhance-host/PictureSet.h"

#include <filesystem>

#include "tools/enhance-host/ComparisonPicture.h"
#include "tools/enhance-host/ImageQuality.h"
#include "tools/enhance-host/RunSummary.h"

namespace enhancehost {

PictureSet::PictureSet(std::string dir, const SyntheticScene &scene) : m_dir(std::move(dir)), m_scene(scene) {}

int32_t PictureSet::Add(const std::string &imageId, uint64_t requestId, const HostImage &merged, std::string &error)
{
    // The first frame is made again from the request id, not read from the root.
    HostImage first = m_scene.NoisyFrame(requestId, 0);
    IndexEntry entry;
    entry.imageId = imageId;
    entry.picture = std::to_string(requestId) + ".png";
    // Both scores come before any file is written, so a result of the wrong size leaves no picture
    // behind.
    if (!ImageQuality::Psnr(first, m_scene.Clean(), entry.singleDb) ||
        !ImageQuality::Psnr(merged, m_scene.Clean(), entry.mergedDb)) {
        error = "image " + imageId + ": the merged result is not " + std::to_string(first.width) + "x" +
                std::to_string(first.height);
        return -1;
    }
    std::error_code ec;
    // The error code is not examined here; a directory that could not be made shows up when the
    // PNG is written.
    std::filesystem::create_directories(m_dir, ec);
    if (ComparisonPicture::Write(m_dir + "/" + entry.picture, first, merged, error) != 0) {
        return -1;
    }
    // Recorded only once the PNG exists, so the page links to no picture that failed.
    m_entries.push_back(entry);
    return 0;
}

int32_t PictureSet::Finish(RunSummary &summary, std::string &error)
{
    if (m_entries.empty()) {
        return 0;
    }
    double single = 0;
    double merged = 0;
    for (const IndexEntry &entry : m_entries) {
        single += entry.singleDb;
        merged += entry.mergedDb;
    }
    summary.pictures = static_cast<uint32_t>(m_entries.size());
    summary.singleFrameDb = single / m_entries.size();
    summary.mergedDb = merged / m_entries.size();
    std::string index = m_dir + "/index.html";
    if (IndexPage::Write(index, m_entries, m_timeline, error) != 0) {
        return -1;
    }
    // Set only after the page is written; if that fails, the summary has the means but no path.
    summary.picturesIndex = index;
    return 0;
}

}  // namespace enhancehost
