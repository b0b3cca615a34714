// Aborts landing at every point of runs on one controller: every run ends
// (no deadlock between Abort and the run's lock), as done or aborted, and a
// late abort never stops the next, newer run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "host/ips-server/IpsServerControl.h"
#include "pipeline/IpsController.h"
#include "tests/pipeline/PipelineTest.h"
#include "tests/pipeline/ScriptedGenerator.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FrameItem;
using testsupport::RetStatus;
using testsupport::ScriptedGenerator;

class IpsControllerAbortStress : public testsupport::PipelineTest {};

TEST_F(IpsControllerAbortStress, AbortsAtRandomPointsEndEveryRun)
{
    ImageEnhance::IpsServerControl::SetFrameLatency(1ms);
    IpsController controller;
    const int32_t device = NextDevice();
    std::mt19937 random(7);
    int aborted = 0;
    int done = 0;
    int late = 0;
    bool previousLate = false;
    for (uint64_t run = 1; run <= 150; ++run) {
        std::vector<IIpsRequestGenerator::Item> items = {FrameItem(RetStatus::OK, device, 1),
                                                         FrameItem(RetStatus::OK, device, 2),
                                                         FrameItem(RetStatus::FINISHED, device, 3)};
        auto generator = std::make_shared<ScriptedGenerator>(run, device, items);
        const auto delay = std::chrono::microseconds(random() % 4000);
        std::chrono::steady_clock::time_point abortAt;
        std::thread aborter([&controller, &abortAt, delay, run]() {
            std::this_thread::sleep_for(delay);
            abortAt = std::chrono::steady_clock::now();
            controller.Abort(2 * run + 1);
        });
        // As the trigger handler runs it; an abort that comes before Init is
        // newer than the request and stops it there.
        int32_t ret = controller.Init(generator, 2 * run, [](ImageEnhance::ImageEnhanceServerRet &) {});
        // The previous run's abort came after that run had ended: it is older
        // than this request and must not stop it.
        EXPECT_FALSE(previousLate && ret != 0) << run;
        std::chrono::steady_clock::time_point endedAt = std::chrono::steady_clock::now();
        if (ret == 0) {
            ret = controller.Start();
            if (ret == 0) {
                ret = controller.Process();
                (void)controller.Stop();
            }
            (void)controller.Uninit();
            endedAt = std::chrono::steady_clock::now();
        }
        aborter.join();
        previousLate = ret == 0 && abortAt > endedAt;
        late += previousLate ? 1 : 0;
        ASSERT_TRUE(ret == 0 || ret == 1) << "run " << run << " ended with " << ret;
        (ret == 1 ? aborted : done)++;
    }
    RecordProperty("aborted", aborted);
    RecordProperty("done", done);
    RecordProperty("late", late);
}

}  // namespace
