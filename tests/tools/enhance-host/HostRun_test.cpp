/*
 * Runs whole host sessions against a fake service that logs the calls it gets and answers each
 * image as scripted: done, error, held back or silent. A plan says which captures to store, how
 * long to wait and when to interrupt or heat the device. The run stores the captures first, brings
 * the service up, announces them, asks for the pending images, processes or removes those, and
 * finally confirms the removals through the pending list. Tests compare the call log, the summary
 * and the progress text, so both the order of calls and the counts are pinned.
 */
#include "tools/enhance-host/HostRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DeviceTest.h"
#include "tests/tools/enhance-host/FakeService.h"
#include "tools/enhance-host/DeviceSetup.h"
#include "tools/enhance-host/GreyPng.h"
#include "tools/enhance-host/ImageQuality.h"

namespace enhancehost {
namespace {

class HostRunTest : public testsupport::DeviceTest {
protected:
    // The root is a made-up path that the fake store merely records; tests that need real files
    // set their own paths. Ten seconds is plenty for images that answer, and the tests with a
    // silent image shorten the deadline because the run waits it out.
    RunPlan Plan(std::vector<uint64_t> store)
    {
        RunPlan plan;
        plan.root = "/fake/root";
        plan.scene.width = 16;
        plan.scene.height = 8;
        plan.scene.noise = 10;
        plan.scene.seed = 5;
        plan.frames = 4;
        plan.store = std::move(store);
        plan.deadline = std::chrono::seconds(10);
        return plan;
    }

    // Keeps the error text in the fixture so that a failed assertion can print it. Outputs are
    // passed only by the test that compares pictures.
    int32_t Run(const RunPlan &plan, RunSummary &summary, IMergedOutputs *outputs = nullptr)
    {
        HostRun run(m_service, &m_store, outputs, m_progress, false);
        std::string error;
        int32_t result = run.Run(plan, summary, error);
        m_error = error;
        return result;
    }

    // Returns a copy, so a test must hold it in a local before it takes iterators from it; begin
    // and end of two separate calls would not belong together.
    std::vector<std::string> Calls() const { return m_service.m_log.Calls(); }

    FakeService m_service;
    FakeCaptureStore m_store;
    std::ostringstream m_progress;
    std::string m_error;
};

TEST_F(HostRunTest, DemoCallsTheServiceInTheHostsOrder)
{
    RunSummary summary;
    ASSERT_EQ(Run(Plan({11, 12, 13}), summary), 0) << m_error;
    EXPECT_EQ(m_store.m_stored, (std::vector<std::string>{"/fake/root:11:4", "/fake/root:12:4", "/fake/root:13:4"}));
    // The full log, compared as a whole: a call that is missing, repeated or out of order fails
    // the test. Callback and listener are registered before Ips.Init and SetDpsAlive, so nothing
    // the service reports from then on is missed.
    const std::vector<std::string> expected = {
        "InitService", "Dps.RegisterCallback", "Ips.RegisterListener", "Ips.Init", "Dps.SetDpsAlive 1",
        "Ips.NotifyRequestDone 11", "Ips.NotifyRequestDone 12", "Ips.NotifyRequestDone 13", "Dps.GetPendingImages",
        "Dps.ProcessImage 11", "Dps.ProcessImage 12", "Dps.ProcessImage 13", "Dps.RemoveImage 11", "Dps.RemoveImage 12",
        "Dps.RemoveImage 13",
        // The removals are confirmed through the stored list.
        "Dps.GetPendingImages"};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(summary.removalsQueued, 0u);
    EXPECT_EQ(summary.stored, 3u);
    EXPECT_EQ(summary.processed, 3u);
    EXPECT_EQ(summary.done, 3u);
    EXPECT_EQ(summary.Failed(), 0u);
    EXPECT_EQ(summary.dropped, 0u);
    EXPECT_EQ(summary.removed, 3u);
    EXPECT_EQ(summary.latencyMs.count, 3u);
    // 3 images of 4 frames of 16 x 8 one-byte pixels: 1536 bytes.
    EXPECT_EQ(summary.frameBytes, 3u * 4 * 16 * 8);
    EXPECT_EQ(summary.flashStates, std::vector<uint32_t>{0});
    EXPECT_GT(summary.peakMemoryBytes, 0u);
    // One line per image without a terminal.
    EXPECT_NE(m_progress.str().find("processing 3/3 13 done"), std::string::npos) << m_progress.str();
}

TEST_F(HostRunTest, FailuresAreCountedByClientCodeAndNotRemoved)
{
    // The second value is the client code of the error. Two images fail with 3 and one with 2,
    // which gives the map {2: 1, 3: 2} below; image 11 has no script and is done.
    m_service.m_dps.Script("12", {Answer::ERROR, 3});
    m_service.m_dps.Script("13", {Answer::ERROR, 3});
    m_service.m_dps.Script("14", {Answer::ERROR, 2});
    RunSummary summary;
    ASSERT_EQ(Run(Plan({11, 12, 13, 14}), summary), 0) << m_error;
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.failedByCode, (std::map<int32_t, uint32_t>{{2, 1}, {3, 2}}));
    // A failed image had its final callback: it is not dropped.
    EXPECT_EQ(summary.dropped, 0u);
    EXPECT_EQ(summary.removed, 1u);
    std::vector<std::string> calls = Calls();
    // The last call is the check of the pending list, so the one before it is the last removal. It
    // names 11, the only image that was done.
    EXPECT_EQ(calls[calls.size() - 2], "Dps.RemoveImage 11");
    EXPECT_NE(m_progress.str().find("12 error 3 HIGH_THERMAL"), std::string::npos) << m_progress.str();
}

TEST_F(HostRunTest, ImagesWithoutAFinalCallbackAreDroppedAtTheDeadline)
{
    m_service.m_dps.Script("12", {Answer::SILENT, 0});
    RunPlan plan = Plan({11, 12});
    // The run waits for image 12 until this time is over, so it is kept short. Running out of time
    // is no failure of the run: it still returns 0 and counts the image as dropped, and only the
    // answered image has a latency.
    plan.deadline = std::chrono::milliseconds(300);
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary), 0) << m_error;
    EXPECT_EQ(summary.done, 1u);
    EXPECT_EQ(summary.dropped, 1u);
    EXPECT_EQ(summary.latencyMs.count, 1u);
}

TEST_F(HostRunTest, ClientInterruptsAfterNResults)
{
    // 13 and 14 get no answer until the interrupt. 11 and 12 are the two results that trigger it,
    // and the held images then come back with code 5, so they count as failed and not as dropped.
    m_service.m_dps.Script("13", {Answer::HOLD, 0});
    m_service.m_dps.Script("14", {Answer::HOLD, 0});
    RunPlan plan = Plan({11, 12, 13, 14});
    plan.interruptSet = true;
    plan.interruptAfter = 2;
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary), 0) << m_error;
    EXPECT_TRUE(summary.interrupted);
    EXPECT_EQ(summary.done, 2u);
    EXPECT_EQ(summary.failedByCode, (std::map<int32_t, uint32_t>{{5, 2}}));
    EXPECT_EQ(summary.dropped, 0u);
    std::vector<std::string> calls = Calls();
    // Two more final callbacks arrive after the limit is reached; they must not set off a second
    // interrupt.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Dps.Interrupt"), 1);
    // Each done image is removed as its final arrives, not once all came.
    const auto interrupt = std::find(calls.begin(), calls.end(), "Dps.Interrupt");
    // The search stops at the interrupt, so getting that iterator back would mean that the removal
    // was not logged before it.
    EXPECT_NE(std::find(calls.begin(), interrupt, "Dps.RemoveImage 11"), interrupt);
    EXPECT_NE(std::find(calls.begin(), interrupt, "Dps.RemoveImage 12"), interrupt);
}

// A run killed after an image's final callback, before its removal ran,
// left the image stored; the next run removes it instead of processing it
// again, and notes each image it finishes itself.
TEST_F(HostRunTest, ImagesAnEarlierRunFinishedAreRemovedNotProcessedAgain)
{
    for (const char *image : {"21", "22", "23"}) {
        m_service.m_dps.AddStored(image);
    }
    // The journal holds one image name per line; 22 is the image that the earlier run finished.
    WriteFile("/finished", "22\n");
    RunPlan plan = Plan({});
    plan.command = "process";
    plan.finishedJournal = Path("/finished");
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary), 0) << m_error;
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Dps.ProcessImage 22"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Dps.RemoveImage 22"), 1);
    // 21 and 23 are processed and then removed; 22 is only removed. That makes 2 processed but 3
    // removed.
    EXPECT_EQ(summary.processed, 2u);
    EXPECT_EQ(summary.done, 2u);
    EXPECT_EQ(summary.removed, 3u);
    const std::string journal = ReadFile("/finished");
    EXPECT_NE(journal.find("21\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find("23\n"), std::string::npos) << journal;
}

TEST_F(HostRunTest, RemoveTakesImagesInsteadOfProcessingThem)
{
    RunPlan plan = Plan({11, 12, 13});
    plan.remove = 2;
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary), 0) << m_error;
    std::vector<std::string> calls = Calls();
    // Everything after the first pending list is compared. The two images at its head are removed
    // unprocessed, and 13 goes the usual way; the closing list confirms the removals.
    auto pending = std::find(calls.begin(), calls.end(), "Dps.GetPendingImages");
    ASSERT_NE(pending, calls.end());
    EXPECT_EQ(std::vector<std::string>(pending + 1, calls.end()),
              (std::vector<std::string>{"Dps.RemoveImage 11", "Dps.RemoveImage 12", "Dps.ProcessImage 13",
                                        "Dps.RemoveImage 13", "Dps.GetPendingImages"}));
    EXPECT_EQ(summary.processed, 1u);
    // Counts both kinds: 2 removed unprocessed and 1 after it was done.
    EXPECT_EQ(summary.removed, 3u);
}

TEST_F(HostRunTest, RestartProcessesWhatTheServiceFoundStored)
{
    m_service.m_dps.AddStored("21");
    m_service.m_dps.AddStored("22");
    // With no ids to store, nothing is captured or announced; the images come from the service's
    // pending list alone, and "stored" counts those found there.
    RunPlan plan = Plan({});
    plan.command = "process";
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary), 0) << m_error;
    EXPECT_TRUE(m_store.m_stored.empty());
    std::vector<std::string> calls = Calls();
    // rfind with position 0 can match only at the start of the string, so this counts the calls
    // that begin with the given name.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.rfind("Ips.NotifyRequestDone", 0) == 0; }),
              0);
    EXPECT_EQ(summary.stored, 2u);
    EXPECT_EQ(summary.done, 2u);
    EXPECT_EQ(summary.command, "process");
}

TEST_F(HostRunTest, InterruptBeforeAnyResultAbortsTheImage)
{
    m_service.m_dps.Script("11", {Answer::HOLD, 0});
    RunPlan plan = Plan({11});
    // An interrupt after 0 results is a valid request, so a separate flag says whether one was
    // asked for at all. The only image is held back, which means that no result can come first.
    plan.interruptSet = true;
    plan.interruptAfter = 0;
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary), 0) << m_error;
    EXPECT_TRUE(summary.interrupted);
    EXPECT_EQ(summary.failedByCode, (std::map<int32_t, uint32_t>{{5, 1}}));
    EXPECT_EQ(summary.dropped, 0u);
    EXPECT_EQ(summary.removed, 0u);
}

TEST_F(HostRunTest, StatusChangesTheClientHeardAreInTheSummary)
{
    m_service.m_dps.m_statusesOnAlive = {3, 0};
    RunSummary summary;
    ASSERT_EQ(Run(Plan({11}), summary), 0) << m_error;
    // The statuses are kept in the order heard, including the return to 0, and not reduced to the
    // last one.
    EXPECT_EQ(summary.statusChanges, (std::vector<uint32_t>{3, 0}));
}

TEST_F(HostRunTest, RemovalsThatHaveNotRunByTheirDeadlineAreCounted)
{
    // The pending list goes on naming images after their removal was asked for. 11 is removed
    // unprocessed and 12 once done; both count as removed because the call was made, and both as
    // queued because the list still names them when the 100 ms are over.
    m_service.m_dps.m_keepRemoved = true;
    RunPlan plan = Plan({11, 12});
    plan.remove = 1;
    plan.removalDeadline = std::chrono::milliseconds(100);
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary), 0) << m_error;
    EXPECT_EQ(summary.removed, 2u);
    EXPECT_EQ(summary.removalsQueued, 2u);
    std::vector<std::string> calls = Calls();
    // Asked again until the deadline.
    EXPECT_GE(std::count(calls.begin(), calls.end(), "Dps.GetPendingImages"), 3);
}

TEST_F(HostRunTest, ThermalLevelIsWrittenOnceTheGivenResultsArrived)
{
    struct Case {
        uint32_t after;
        bool written;
    };
    // Two images, the second never answers: the node is written after 0
    // or 1 results, never after 2.
    for (const Case &c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        // A node file left by the previous case would pass for one written by this run.
        std::filesystem::remove(Path(DeviceSetup::THERMAL_NODE));
        FakeService service;
        service.m_dps.Script("12", {Answer::SILENT, 0});
        RunPlan plan = Plan({11, 12});
        // The node is written below the plan's root, so this test needs a real directory. It
        // builds its own run because each case also needs a service with a fresh script and log.
        plan.root = Root();
        plan.deadline = std::chrono::milliseconds(200);
        plan.thermalAfterSet = true;
        plan.thermalAfter = c.after;
        plan.thermalLevel = 8;
        HostRun run(service, &m_store, nullptr, m_progress, false);
        RunSummary summary;
        std::string error;
        ASSERT_EQ(run.Run(plan, summary, error), 0) << error;
        // Only image 11 answers, so the count of results ends at 1: thresholds 0 and 1 are
        // reached, 2 is not.
        EXPECT_EQ(std::filesystem::exists(Path(DeviceSetup::THERMAL_NODE)), c.written) << c.after;
        if (c.written) {
            EXPECT_EQ(ReadFile(DeviceSetup::THERMAL_NODE), DeviceSetup::ThermalText(8));
        }
    }
}

TEST_F(HostRunTest, AFailedCaptureStopsBeforeTheServiceComesUp)
{
    m_store.m_failOn = 12;
    RunSummary summary;
    // 11 is stored, 12 fails and 13 is not counted. The summary is filled in even though the run
    // returns -1, and the empty call log shows that all captures are stored before the service is
    // started.
    EXPECT_EQ(Run(Plan({11, 12, 13}), summary), -1);
    EXPECT_NE(m_error.find("capture 12: disk on fire"), std::string::npos) << m_error;
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(summary.stored, 1u);
}

TEST_F(HostRunTest, NoFrontEndsIsAnError)
{
    m_service.m_withFrontEnds = false;
    RunSummary summary;
    EXPECT_EQ(Run(Plan({11}), summary), -1);
    EXPECT_FALSE(m_error.empty());
}

TEST_F(HostRunTest, PicturesOfDoneImagesWithTheirPsnr)
{
    RunPlan plan = Plan({11, 12, 13});
    plan.picturesDir = Root() + "/pictures";
    // The fake outputs are built from the scene with the plan's own settings, so the merged result
    // belongs to the same picture as the captured frames.
    SyntheticScene scene(plan.scene);
    FakeMergedOutputs outputs(scene);
    outputs.m_missing = 13;
    m_service.m_dps.Script("12", {Answer::ERROR, 1});
    RunSummary summary;
    ASSERT_EQ(Run(plan, summary, &outputs), 0) << m_error;
    // 11 is done with a merged result, 12 failed, 13 has no result.
    EXPECT_EQ(summary.pictures, 1u);
    // The one picture is that of image 11. Its merged result equals the clean scene, while the
    // single frame still carries the noise and scores lower.
    EXPECT_EQ(summary.mergedDb, ImageQuality::IDENTICAL_DB);
    EXPECT_LT(summary.singleFrameDb, 35.0);
    EXPECT_EQ(summary.picturesIndex, plan.picturesDir + "/index.html");
    EXPECT_TRUE(std::filesystem::exists(summary.picturesIndex));
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> levels;
    std::string error;
    EXPECT_EQ(GreyPng::Read(plan.picturesDir + "/11.png", width, height, levels, error), 0) << error;
    EXPECT_FALSE(std::filesystem::exists(plan.picturesDir + "/12.png"));
    // The done images are 11 and 13; 12 failed and is left out of the count, hence 1 of 2.
    EXPECT_NE(m_progress.str().find("no merged result from the server for 1 of 2 done images"), std::string::npos)
        << m_progress.str();
}

}  // namespace
}  // namespace enhancehost
