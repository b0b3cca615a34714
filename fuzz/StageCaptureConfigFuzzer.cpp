// Fuzz target: the stage capture configuration (the session release delay).
// The input is written as the configuration file under a temporary device
// root and read by a fresh IpsController. Besides memory safety (the
// sanitizers) it checks that the delay leaves its default only when the file
// has the elements that can set it (element names cannot be spelled with
// entities; blanks may stand between '<' and a name).

#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "pipeline/IpsController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::FuzzRoot::Get().WriteFile(IpsController::CONFIG_PATH, data, size);
    IpsController controller;
    if (controller.GetDelayTimeNs() != IpsController::DEFAULT_DELAY_TIME_NS &&
        !fuzzsupport::HasAll(data, size, {"StageCaptureConfig", "DelayTime", "Item"})) {
        std::abort();
    }
    return 0;
}
