#pragma once

// One run of enhance-host against the service, as the camera host and the
// deferred-processing client would do it: store the captures, bring the
// service up, announce each stored capture, then as the client list the
// pending images, remove the ones asked for, process the rest, wait for
// every final callback until a deadline, and remove each image as soon as
// it is done. Each done image is noted in a journal before its removal, so
// that a run after a kill removes it instead of processing it again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/enhance-host/RunSummary.h"
#include "tools/enhance-host/SyntheticScene.h"

class ImageEnhanceDps;

namespace enhancehost {

class HostClient;
class HostListener;
class ICaptureStore;
class IEnhanceService;
class IMergedOutputs;

struct RunPlan {
    std::string command = "demo";
    std::string root;
    SceneSettings scene;
    uint32_t frames = 0;          // frames per capture
    std::vector<uint64_t> store;  // captures to store and announce first; empty for a restart
    bool interruptSet = false;
    uint32_t interruptAfter = 0;  // the client interrupts once this many finals arrived
    bool thermalAfterSet = false;
    uint32_t thermalAfter = 0;  // the guard thermal node gets thermalLevel once this many finals arrived
    uint32_t thermalLevel = 0;
    uint32_t remove = 0;  // pending images removed instead of processed
    std::chrono::milliseconds deadline{60000};
    std::chrono::milliseconds removalDeadline{5000};  // for the removals to leave the stored list
    std::string picturesDir;                          // empty: no pictures
    std::string trace;                                // the trace the library writes; empty: none
    std::string finishedJournal;                      // ids of done images, one a line; empty: none kept
};

class HostRun {
public:
    // store and outputs may be null when the plan stores nothing or draws no
    // pictures; progress receives the progress bar or lines.
    HostRun(IEnhanceService &service, ICaptureStore *store, IMergedOutputs *outputs, std::ostream &progress,
            bool terminal);
    ~HostRun();

    // 0 when the run went through, whatever became of single images; -1 with
    // error set when a capture could not be stored or the service has no
    // front ends.
    int32_t Run(const RunPlan &plan, RunSummary &summary, std::string &error);

private:
    struct Pending {
        std::string imageId;
        std::chrono::steady_clock::time_point started;
    };

    int32_t StoreCaptures(const RunPlan &plan, const SyntheticScene &scene, RunSummary &summary, std::string &error);
    void Process(const RunPlan &plan, ImageEnhanceDps &dps, std::vector<std::string> images, RunSummary &summary);
    void Collect(const RunPlan &plan, ImageEnhanceDps &dps, const std::vector<Pending> &pending,
                 std::vector<std::string> &removed, RunSummary &summary);
    // The removed images still stored when the removal deadline passed.
    uint32_t WaitForRemovals(const RunPlan &plan, ImageEnhanceDps &dps, const std::vector<std::string> &removed);
    void DrawPictures(const RunPlan &plan, const SyntheticScene &scene, RunSummary &summary);

    IEnhanceService &m_service;
    ICaptureStore *m_store;
    IMergedOutputs *m_outputs;
    std::ostream &m_progress;
    bool m_terminal;
    std::shared_ptr<HostClient> m_client;
    std::shared_ptr<HostListener> m_listener;
    struct DoneImage {
        std::string imageId;
        uint64_t result;
    };
    std::vector<DoneImage> m_doneImages;
};

}  // namespace enhancehost
