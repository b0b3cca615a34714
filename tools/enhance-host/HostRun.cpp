/*
 * Drives the service through its two front ends, first as the capture side and then as the client.
 * Run stores and announces the captures, Process sorts the pending images into removals and
 * requests, and Collect gathers the final callbacks through m_client, which is the only way
 * results reach the run. m_doneImages carries the results from Collect to DrawPictures and is not
 * cleared, so one object serves one run. A failed image is counted in the summary and does not
 * fail the run.
 */
#include "tools/enhance-host/HostRun.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <image_enhance/ImageEnhanceDps.h>
#include <image_enhance/ImageEnhanceIps.h>

#include "tools/enhance-host/CaptureBatch.h"
#include "tools/enhance-host/ClientError.h"
#include "tools/enhance-host/DeviceSetup.h"
#include "tools/enhance-host/HostClient.h"
#include "tools/enhance-host/HostListener.h"
#include "tools/enhance-host/ICaptureStore.h"
#include "tools/enhance-host/IEnhanceService.h"
#include "tools/enhance-host/IMergedOutputs.h"
#include "tools/enhance-host/PeakMemory.h"
#include "tools/enhance-host/PictureSet.h"
#include "tools/enhance-host/ProgressReporter.h"
#include "tools/enhance-host/TimelineSvg.h"
#include "tools/enhance-host/TraceTimeline.h"

namespace enhancehost {

namespace {

// Pause between two looks at the stored list; the default removal deadline of 5000 ms allows about
// 250 of them.
constexpr std::chrono::milliseconds REMOVAL_POLL{20};

// The ids an earlier run noted as done.
std::set<std::string> ReadJournal(const std::string &path)
{
    // An empty path or a missing file gives an empty set, so a first run needs no special case.
    std::set<std::string> ids;
    if (path.empty()) {
        return ids;
    }
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            ids.insert(line);
        }
    }
    return ids;
}

// Notes a done image before it is removed; a line cut short by a kill names
// no image of the root.
void AppendJournal(const std::string &path, const std::string &imageId)
{
    if (path.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Opened and closed for each image: closing flushes the line, so it has left this process
    // before the caller asks for the removal.
    std::ofstream out(path, std::ios::app);
    out << imageId << '\n';
}

// Keeps the fraction: 1500 microseconds give 1.5.
double Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Gives texts such as "done (degraded) 12.5 ms". The latency is passed in because an outcome holds
// only its arrival time; snprintf cuts the text to the buffer.
std::string Describe(const ImageOutcome &outcome, double ms)
{
    char latency[32];
    std::snprintf(latency, sizeof(latency), " %.1f ms", ms);
    if (outcome.done) {
        return std::string("done") + (outcome.degraded ? " (degraded)" : "") + latency;
    }
    return "error " + std::to_string(outcome.code) + " " + ClientError::Name(outcome.code) + latency;
}

}  // namespace

// The service, store, outputs and stream are borrowed and must outlive the run. The client and
// listener are made here and registered in Run.
HostRun::HostRun(IEnhanceService &service, ICaptureStore *store, IMergedOutputs *outputs, std::ostream &progress,
                 bool terminal)
    : m_service(service),
      m_store(store),
      m_outputs(outputs),
      m_progress(progress),
      m_terminal(terminal),
      m_client(std::make_shared<HostClient>()),
      m_listener(std::make_shared<HostListener>())
{
}

HostRun::~HostRun() = default;

int32_t HostRun::StoreCaptures(const RunPlan &plan, const SyntheticScene &scene, RunSummary &summary,
                               std::string &error)
{
    // A restart stores nothing, so it may come without a store. Its stored count is set in Run
    // from the pending list.
    if (plan.store.empty()) {
        return 0;
    }
    if (m_store == nullptr) {
        error = "no capture writer in this build";
        return -1;
    }
    return CaptureBatch::Store(*m_store, plan.root, plan.store, scene, plan.frames, m_progress, m_terminal,
                               summary.stored, error);
}

int32_t HostRun::Run(const RunPlan &plan, RunSummary &summary, std::string &error)
{
    summary.command = plan.command;
    summary.root = plan.root;
    SyntheticScene scene(plan.scene);
    // Done before the service is started, so that a failed store ends the run early and each id
    // announced below names a stored capture.
    if (StoreCaptures(plan, scene, summary, error) != 0) {
        return -1;
    }

    // The host brings the service up and the client registers before the
    // capture side starts, so that the storage state reported during start-up
    // reaches both.
    m_service.InitService();
    ImageEnhanceIps *ips = m_service.Ips();
    ImageEnhanceDps *dps = m_service.Dps();
    if (ips == nullptr || dps == nullptr) {
        error = "the service offers no front ends";
        return -1;
    }
    dps->RegisterCallback(m_client);
    ips->RegisterListener(m_listener);
    ips->Init();
    dps->SetDpsAlive(true);
    // A restart announces nothing; its images come from the pending list alone.
    for (uint64_t requestId : plan.store) {
        ips->NotifyRequestDone(requestId);
    }

    std::vector<std::string> images;
    dps->GetPendingImages(images);
    if (plan.store.empty()) {
        summary.stored = static_cast<uint32_t>(images.size());
    }
    Process(plan, *dps, std::move(images), summary);
    DrawPictures(plan, scene, summary);

    summary.statusChanges = m_client->StatusChanges();
    summary.flashStates = m_listener->FlashStates();
    // Read after the pictures are drawn, so the peak may include their memory as well as the
    // service's.
    summary.peakMemoryBytes = PeakMemory::Bytes();
    return 0;
}

void HostRun::Process(const RunPlan &plan, ImageEnhanceDps &dps, std::vector<std::string> images, RunSummary &summary)
{
    // Images an earlier run finished but was killed before their removal
    // ran are removed, not processed again.
    const std::set<std::string> finished = ReadJournal(plan.finishedJournal);
    std::vector<std::string> removed;
    std::vector<std::string> toProcess;
    // Journaled images are taken out first, so that plan.remove counts only unfinished ones. With
    // a, b, c and d pending, b journaled and remove = 1, b and a are removed and c and d are
    // processed.
    for (const std::string &image : images) {
        if (finished.count(image) != 0) {
            dps.RemoveImage(image);
            removed.push_back(image);
        } else {
            toProcess.push_back(image);
        }
    }
    // Limited to what is there: remove = 10 with three images removes three and leaves nothing to
    // process.
    size_t removeCount = std::min<size_t>(plan.remove, toProcess.size());
    for (size_t i = 0; i < removeCount; ++i) {
        dps.RemoveImage(toProcess[i]);
        removed.push_back(toProcess[i]);
    }
    std::vector<Pending> pending;
    for (size_t i = removeCount; i < toProcess.size(); ++i) {
        // The time is taken before the request, since the final callback may arrive before
        // ProcessImage returns. Requests do not wait for results, so the latency of a later image
        // includes its time in the queue.
        pending.push_back({toProcess[i], std::chrono::steady_clock::now()});
        dps.ProcessImage(toProcess[i]);
        ++summary.processed;
    }
    // Widened before multiplying: 2000 captures of 8 grey frames at 640x480 make 4,915,200,000
    // bytes, more than 32 bits hold. Images that fail later are included.
    summary.frameBytes = static_cast<uint64_t>(summary.processed) * plan.frames *
                         HostImage::ByteSize(plan.scene.format, plan.scene.width, plan.scene.height);
    Collect(plan, dps, pending, removed, summary);
    // Collect adds the done images to removed, so the count and the wait must follow it.
    summary.removed = static_cast<uint32_t>(removed.size());
    summary.removalsQueued = WaitForRemovals(plan, dps, removed);
}

uint32_t HostRun::WaitForRemovals(const RunPlan &plan, ImageEnhanceDps &dps, const std::vector<std::string> &removed)
{
    // Removal runs on the service's scheduler after RemoveImage returns, and
    // nothing tells the client when it ran; the stored list does. Ending
    // before it ran would leave done images stored for the next start.
    const auto deadline = std::chrono::steady_clock::now() + plan.removalDeadline;
    // The list is read before the clock is checked, so there is at least one look even with a
    // deadline of 0, and the result comes from the latest look. With nothing removed the first
    // pass ends the loop.
    while (true) {
        std::vector<std::string> stored;
        dps.GetPendingImages(stored);
        uint32_t queued = 0;
        for (const std::string &imageId : removed) {
            queued += std::find(stored.begin(), stored.end(), imageId) != stored.end() ? 1 : 0;
        }
        if (queued == 0 || std::chrono::steady_clock::now() >= deadline) {
            return queued;
        }
        std::this_thread::sleep_for(REMOVAL_POLL);
    }
}

void HostRun::Collect(const RunPlan &plan, ImageEnhanceDps &dps, const std::vector<Pending> &pending,
                      std::vector<std::string> &removed, RunSummary &summary)
{
    // Looked up by id, since results may arrive in another order than the requests.
    std::map<std::string, std::chrono::steady_clock::time_point> started;
    for (const Pending &item : pending) {
        started.emplace(item.imageId, item.started);
    }
    // With nothing pending, first and last are the same moment and the run time is 0.
    const auto first = pending.empty() ? std::chrono::steady_clock::now() : pending.front().started;
    const auto deadline = std::chrono::steady_clock::now() + plan.deadline;
    auto last = first;
    std::vector<double> latencies;
    ProgressReporter progress(m_progress, m_terminal, "processing", static_cast<uint32_t>(pending.size()));
    size_t seen = 0;
    size_t finals = 0;
    bool thermalWritten = false;
    // Both triggers come before the exit test, so a threshold of 0 acts before the first wait and
    // one equal to the number of images still acts. Several finals can arrive in one pass, hence
    // >= and a flag: with a threshold of 3, a jump from 2 to 5 acts once.
    while (true) {
        if (plan.thermalAfterSet && !thermalWritten && finals >= plan.thermalAfter) {
            // The service reads the node before it starts each image.
            std::string error;
            if (DeviceSetup::WriteThermal(plan.root, plan.thermalLevel, error) != 0) {
                m_progress << error << '\n';
            }
            thermalWritten = true;
        }
        if (plan.interruptSet && !summary.interrupted && finals >= plan.interruptAfter) {
            dps.Interrupt();
            summary.interrupted = true;
        }
        if (finals == pending.size() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        // The list holds the outcomes from the start, not just new ones; seen is the index of the
        // first unread one.
        std::vector<ImageOutcome> outcomes = m_client->WaitForFinals(seen, deadline);
        for (size_t i = seen; i < outcomes.size(); ++i) {
            const ImageOutcome &outcome = outcomes[i];
            auto it = started.find(outcome.imageId);
            // Skipped outcomes still advance seen but not finals, so the loop cannot end early on
            // account of foreign images.
            if (it == started.end()) {
                continue;  // not an image this run asked for
            }
            double ms = Milliseconds(outcome.at - it->second);
            latencies.push_back(ms);
            last = std::max(last, outcome.at);
            ++finals;
            if (outcome.done) {
                ++summary.done;
                m_doneImages.push_back({outcome.imageId, outcome.result});
                // A client removes an image once it has the final picture.
                AppendJournal(plan.finishedJournal, outcome.imageId);
                dps.RemoveImage(outcome.imageId);
                removed.push_back(outcome.imageId);
            } else {
                // A failed image is neither journaled nor removed, so a later run can ask for it
                // again if the service still lists it.
                ++summary.failedByCode[outcome.code];
            }
            progress.Step(outcome.imageId, Describe(outcome, ms));
        }
        seen = outcomes.size();
    }
    progress.Finish();
    // Whatever has no final at the deadline: 8 requests with 6 finals leave 2.
    summary.dropped = static_cast<uint32_t>(pending.size() - finals);
    summary.latencyMs = LatencyStats::FromDurations(latencies);
    // Ends at the last final, not at the deadline, so waiting for dropped images does not stretch
    // the time.
    summary.seconds = std::chrono::duration<double>(last - first).count();
}

// Trouble with pictures is only written to the progress stream; the run still succeeds.
void HostRun::DrawPictures(const RunPlan &plan, const SyntheticScene &scene, RunSummary &summary)
{
    if (plan.picturesDir.empty() || m_outputs == nullptr) {
        return;
    }
    PictureSet pictures(plan.picturesDir, scene);
    std::string error;
    uint32_t missing = 0;
    for (const DoneImage &image : m_doneImages) {
        // The image id is read as the decimal request id; text without leading digits would give
        // 0.
        uint64_t requestId = std::strtoull(image.imageId.c_str(), nullptr, 10);
        HostImage merged;
        if (!m_outputs->Read(requestId, image.result, merged)) {
            ++missing;
            continue;
        }
        if (pictures.Add(image.imageId, requestId, merged, error) != 0) {
            m_progress << error << '\n';
        }
    }
    if (missing != 0) {
        m_progress << "no merged result from the server for " << missing << " of " << m_doneImages.size()
                   << " done images: no pictures of them\n";
    }
    // Set before Finish, so that the timeline is there when the set is completed.
    if (!plan.trace.empty()) {
        pictures.SetTimeline(TimelineSvg::Render(TraceTimeline::FromFile(plan.trace)));
    }
    if (pictures.Finish(summary, error) != 0) {
        m_progress << error << '\n';
    }
}

}  // namespace enhancehost
