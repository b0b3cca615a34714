/*
 * Drives one store through the request ids in their given order, reporting each success and
 * closing the progress output on both ways out.
 */
#include "tools/enhance-host/CaptureBatch.h"

#include "tools/enhance-host/ICaptureStore.h"
#include "tools/enhance-host/ProgressReporter.h"

namespace enhancehost {

int32_t CaptureBatch::Store(ICaptureStore &store, const std::string &root, const std::vector<uint64_t> &requestIds,
                            const SyntheticScene &scene, uint32_t frames, std::ostream &progress, bool terminal,
                            uint32_t &stored, std::string &error)
{
    ProgressReporter reporter(progress, terminal, "storing", static_cast<uint32_t>(requestIds.size()));
    for (uint64_t requestId : requestIds) {
        if (store.Store(root, requestId, scene, frames, error) != 0) {
            reporter.Finish();
            // The store's own message is kept behind the capture's id.
            error = "capture " + std::to_string(requestId) + ": " + error;
            return -1;
        }
        // Counts on from the caller's value, which is not reset here.
        ++stored;
        reporter.Step(std::to_string(requestId), "stored");
    }
    reporter.Finish();
    return 0;
}

}  // namespace enhancehost
