#pragma once

// The deferred-processing client's callback as enhance-host implements it:
// it records the final outcome of every image (done or error, with the
// arrival time) and every service status change, and lets the run loop wait
// for finals. Called on the service's threads.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <image_enhance/IImageEnhanceDpsCallback.h>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace enhancehost {

struct ImageOutcome {
    std::string imageId;
    bool done = false;  // OnProcessDone; otherwise OnError with code
    uint64_t result = 0;
    bool degraded = false;
    int32_t code = 0;
    std::chrono::steady_clock::time_point at;
};

class HostClient : public IImageEnhanceDpsCallback {
public:
    void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) override EXCLUDES(m_mutex);
    void OnStatusChanged(uint32_t status) override EXCLUDES(m_mutex);
    void OnError(const std::string &imageId, int32_t code) override EXCLUDES(m_mutex);

    // Waits until more than seen finals arrived or the deadline passed, and
    // returns the finals so far in arrival order. The first callback of an
    // image is its final; later ones for the same image are not.
    std::vector<ImageOutcome> WaitForFinals(size_t seen, std::chrono::steady_clock::time_point deadline)
        EXCLUDES(m_mutex);
    std::vector<ImageOutcome> Finals() const EXCLUDES(m_mutex);
    std::vector<uint32_t> StatusChanges() const EXCLUDES(m_mutex);

private:
    void AddFinal(ImageOutcome outcome) EXCLUDES(m_mutex);

    mutable platform::Mutex m_mutex;
    platform::CondVar m_changed;
    std::vector<ImageOutcome> m_finals GUARDED_BY(m_mutex);
    std::vector<uint32_t> m_statusChanges GUARDED_BY(m_mutex);
};

}  // namespace enhancehost
