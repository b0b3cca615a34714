/*
 * Checks how ThermalMonitor turns its node's text into a level and a normal or high status, and
 * when it reports a change. Direct polls do this on the test's own thread; after Init() or
 * AddUser() a loop thread does it, with a period that follows the status. Loop tests write the
 * node first, then wait for counted rounds through ThermalMonitorPeer instead of sleeping. Apart
 * from the GetInstance() check, each test builds its own monitor, because the switch that ignores
 * the node is read at construction.
 */
#include "device/ThermalMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Parameter.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ThermalMonitorPeer.h"
#include "tests/support/ThreadRefusal.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

// A limit for waits that normally end at once. It is shorter than the minute between normal polls,
// so a lost wake-up fails the test instead of being hidden by the next regular poll.
constexpr auto GENEROUS = std::chrono::seconds(30);
const std::string NODE = ThermalMonitor::THERMAL_NODE_PATH;

// Collects the statuses the monitor reports; the loop reports from its own thread.
class StatusRecorder {
public:
    // The callback holds a plain pointer to this recorder, so a loop that may call it has to be
    // stopped before the recorder goes out of scope.
    ThermalMonitor::ThermalStatusCallback Callback()
    {
        return [this](uint32_t status) {
            platform::MutexLock lock(m_mutex);
            m_statuses.push_back(status);
        };
    }
    // Returns a copy made under the lock, so a test can compare it while the loop goes on
    // reporting.
    std::vector<uint32_t> Statuses()
    {
        platform::MutexLock lock(m_mutex);
        return m_statuses;
    }

private:
    platform::Mutex m_mutex;
    std::vector<uint32_t> m_statuses GUARDED_BY(m_mutex);
};

class ThermalMonitorTest : public testsupport::DeviceTest {
protected:
    // Replaced in one step, so that a poll of the running loop never reads a
    // half-written node.
    void WriteNode(const std::string &text)
    {
        WriteFile(NODE + ".next", text);
        // The new text sits beside the node, so the rename stays in one file system and swaps the
        // file atomically: a reader gets the old text or the new.
        ASSERT_EQ(std::rename(Path(NODE + ".next").c_str(), Path(NODE).c_str()), 0);
    }

    // A fresh monitor reads the debug switch as the test has set it.
    std::unique_ptr<ThermalMonitor> MakeMonitor() { return std::make_unique<ThermalMonitor>(); }

    // Wakes the loop and waits for a poll that started after the call.
    void PollLoopNow(ThermalMonitor &monitor)
    {
        // ASSERT macros work only in functions that return void, and a failure leaves this helper,
        // not the test that called it.
        ASSERT_TRUE(testsupport::ThermalMonitorPeer::PollAndWait(monitor, GENEROUS));
    }
};

TEST_F(ThermalMonitorTest, NodeTextGivesLevelAndStatus)
{
    struct Case {
        const char *text;
        uint32_t level;
        uint32_t status;
    };
    // The level is bits 4 to 7 of the number: 64 >> 4 is 4, 63 >> 4 is 3, and 79 >> 4 is 4 again.
    // 256 >> 4 is 16, whose low four bits are 0. The status is high from level 4 upwards.
    const Case cases[] = {
        {"guard thermal:[64]\n", 4, ThermalMonitor::THERMAL_STATUS_HIGH},
        {"guard thermal:[63]\n", 3, ThermalMonitor::THERMAL_STATUS_NORMAL},
        {"guard thermal:[255]\n", 15, ThermalMonitor::THERMAL_STATUS_HIGH},
        {"guard thermal:[0]", 0, ThermalMonitor::THERMAL_STATUS_NORMAL},
        {"guard thermal:[256]", 0, ThermalMonitor::THERMAL_STATUS_NORMAL},  // only bits 4 to 7 count
        {"guard thermal:[79] more text after the number", 4, ThermalMonitor::THERMAL_STATUS_HIGH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new monitor for each case, so that a level left by the previous one cannot pass for a
        // fresh reading.
        auto monitor = MakeMonitor();
        WriteNode(c.text);
        m_log.Clear();
        EXPECT_EQ(monitor->PollThermalLevel(), 0);
        EXPECT_EQ(monitor->GetThermalLevel(), c.level);
        EXPECT_EQ(monitor->GetThermalStatus(), c.status);
        EXPECT_TRUE(m_log.Has(LOG_INFO, "m_latestThermalLevel::" + std::to_string(c.level) + "."));
    }
}

TEST_F(ThermalMonitorTest, UnreadableNodeKeepsLevelAndStatus)
{
    auto monitor = MakeMonitor();
    StatusRecorder recorder;
    monitor->RegisterThermalStatusCallBack(recorder.Callback());
    // Starts from level 4 and high status, so that a failed poll which reset either would be
    // noticed.
    WriteNode("guard thermal:[64]");
    ASSERT_EQ(monitor->PollThermalLevel(), 0);
    ASSERT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_HIGH);

    struct Case {
        const char *text;  // nullptr: no node at all
        int result;
        std::string line;
    };
    // In turn: a wrong prefix, no number after the right prefix, an empty node and no node. Only
    // the failed open returns -1; text that cannot be parsed still returns 0. Had the first text
    // been accepted, its 16 would have given level 1 and normal status.
    const Case cases[] = {
        {"temperature:[16]", 0, "read temperature failed, ret=0, capacityString=temperature:[16]"},
        {"guard thermal:[x]", 0, "read temperature failed, ret=0, capacityString=guard thermal:[x]"},
        {"", 0, "read temperature failed, errno = 0, reason = Success."},
        {nullptr, -1, "failed to open device node(" + NODE + "), error = 2, reason = No such file or directory."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        if (c.text != nullptr) {
            WriteNode(c.text);
        } else {
            ASSERT_EQ(std::remove(Path(NODE).c_str()), 0);
        }
        m_log.Clear();
        EXPECT_EQ(monitor->PollThermalLevel(), c.result);
        EXPECT_TRUE(m_log.Has(LOG_ERROR, c.line));
        EXPECT_EQ(monitor->GetThermalLevel(), 4u);
        EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_HIGH);
    }
    // Only the first, good poll reported; the four failures added nothing.
    EXPECT_EQ(recorder.Statuses(), (std::vector<uint32_t>{ThermalMonitor::THERMAL_STATUS_HIGH}));
}

TEST_F(ThermalMonitorTest, NodeReadStopsAtThirtyOneBytes)
{
    auto monitor = MakeMonitor();
    // 15 characters of prefix, then digits: only the first 16 of them are read.
    WriteNode("guard thermal:[0000000000000000064");
    m_log.Clear();
    // The 64 lies beyond byte 31, so only zeros are parsed and the level is 0.
    EXPECT_EQ(monitor->PollThermalLevel(), 0);
    EXPECT_EQ(monitor->GetThermalLevel(), 0u);
    WriteNode("guard thermal:[000000000000064]");
    // This time the 64 falls within the 31 bytes, leading zeros do not make it octal, and 64 >> 4
    // gives 4.
    EXPECT_EQ(monitor->PollThermalLevel(), 0);
    EXPECT_EQ(monitor->GetThermalLevel(), 4u);
}

TEST_F(ThermalMonitorTest, SameStatusTwiceCallsBackOnce)
{
    auto monitor = MakeMonitor();
    StatusRecorder recorder;
    monitor->RegisterThermalStatusCallBack(recorder.Callback());
    EXPECT_TRUE(m_log.Has(LOG_INFO, "enter RegisterThermalStatusCallBack."));
    WriteNode("guard thermal:[64]");
    monitor->PollThermalLevel();
    // 80 >> 4 is 5: the level moves from 4 to 5, but the status stays high, so nothing is
    // reported.
    WriteNode("guard thermal:[80]");
    monitor->PollThermalLevel();
    // The recorder holds plain status values: 2 is high and 0 is normal.
    EXPECT_EQ(recorder.Statuses(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(m_log.Count(LOG_INFO, "enter TriggerThermalStatusCallBack."), 1u);
    // 48 >> 4 is 3, below the high range, so the status changes and is reported.
    WriteNode("guard thermal:[48]");
    monitor->PollThermalLevel();
    EXPECT_EQ(recorder.Statuses(), (std::vector<uint32_t>{2, 0}));

    // An explicit trigger reports the current status again; a recheck of an
    // unchanged level does not.
    monitor->TriggerThermalStatusCallBack();
    monitor->CheckThermalStatus();
    EXPECT_EQ(recorder.Statuses(), (std::vector<uint32_t>{2, 0, 0}));
}

TEST_F(ThermalMonitorTest, ChangeWithoutCallbackIsLoggedAndKept)
{
    auto monitor = MakeMonitor();
    WriteNode("guard thermal:[64]");
    EXPECT_EQ(monitor->PollThermalLevel(), 0);
    // The new status is stored although there was nobody to tell; the missing callback costs only
    // an error line.
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_HIGH);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_thermalStatusCallback is null."));
}

TEST_F(ThermalMonitorTest, LatestLevelPollsNow)
{
    auto monitor = MakeMonitor();
    StatusRecorder recorder;
    monitor->RegisterThermalStatusCallBack(recorder.Callback());
    WriteNode("guard thermal:[64]");
    // Despite its name the call returns a status: the level here is 4, but the answer is the high
    // status, 2. It polls first, so no earlier PollThermalLevel() is needed.
    EXPECT_EQ(monitor->GetLatestThermalLevel(), ThermalMonitor::THERMAL_STATUS_HIGH);
    EXPECT_EQ(recorder.Statuses(), (std::vector<uint32_t>{2}));
    // A failed poll answers from the last level read.
    ASSERT_EQ(std::remove(Path(NODE).c_str()), 0);
    EXPECT_EQ(monitor->GetLatestThermalLevel(), ThermalMonitor::THERMAL_STATUS_HIGH);
    WriteNode("guard thermal:[16]");
    EXPECT_EQ(monitor->GetLatestThermalLevel(), ThermalMonitor::THERMAL_STATUS_NORMAL);
    // Three calls, or four with the failed poll among them, gave two reports, since only a change
    // of status is passed on.
    EXPECT_EQ(recorder.Statuses(), (std::vector<uint32_t>{2, 0}));
}

TEST_F(ThermalMonitorTest, IgnoreSwitchReadsNormalWithoutTheNode)
{
    // Has to be set before the monitor is built, because the constructor reads it.
    platform::Parameters::Set(ThermalMonitor::THERMAL_IGNORE_KEY, "true");
    auto monitor = MakeMonitor();
    EXPECT_TRUE(m_log.Has(LOG_INFO, "ThermalMonitor::ThermalMonitor enter, m_ignored = 1"));
    StatusRecorder recorder;
    monitor->RegisterThermalStatusCallBack(recorder.Callback());

    // No node exists: a read would leave its open failure.
    m_log.Clear();
    EXPECT_EQ(monitor->GetLatestThermalLevel(), ThermalMonitor::THERMAL_STATUS_NORMAL);
    // No line at all, so the node was not even tried.
    EXPECT_TRUE(m_log.Messages().empty());

    // Whatever the node says, the status stays normal and the loop keeps the minute.
    WriteNode("guard thermal:[255]");
    // Without the switch, 255 would give level 15 and high status.
    EXPECT_EQ(monitor->PollThermalLevel(), 0);
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_NORMAL);
    monitor->Init();
    // The period is looked at only after a full round, when the loop has acted on the node's text.
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 1, GENEROUS));
    EXPECT_EQ(testsupport::ThermalMonitorPeer::LoopPeriod(*monitor), ThermalMonitor::NORMAL_POLL_PERIOD);
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_NORMAL);
    monitor->UnInit();
    // The status never left normal, neither in the direct calls nor in the loop, so the callback
    // had nothing to report.
    EXPECT_TRUE(recorder.Statuses().empty());
}

TEST_F(ThermalMonitorTest, SwitchOffReadsTheNode)
{
    auto monitor = MakeMonitor();
    EXPECT_TRUE(m_log.Has(LOG_INFO, "ThermalMonitor::ThermalMonitor enter, m_ignored = 0"));
    // The same text that the ignore test reads as normal; with the switch off it counts.
    WriteNode("guard thermal:[255]");
    EXPECT_EQ(monitor->GetLatestThermalLevel(), ThermalMonitor::THERMAL_STATUS_HIGH);
}

TEST_F(ThermalMonitorTest, HighStatusPollsEverySecondNormalEveryMinute)
{
    auto monitor = MakeMonitor();
    StatusRecorder recorder;
    monitor->RegisterThermalStatusCallBack(recorder.Callback());
    // Written before Init(), because the loop polls as soon as it starts.
    WriteNode("guard thermal:[63]");
    monitor->Init();
    EXPECT_TRUE(m_log.Has(LOG_INFO, "StartEventLoopThread enter"));
    // Waits for the first round to finish; before that the period need not reflect the node.
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 1, GENEROUS));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "Run enter"));
    EXPECT_EQ(testsupport::ThermalMonitorPeer::LoopPeriod(*monitor), ThermalMonitor::NORMAL_POLL_PERIOD);

    WriteNode("guard thermal:[64]");
    // The loop is asleep for up to a minute, so it has to be woken to see the step from level 3 to
    // level 4.
    PollLoopNow(*monitor);
    EXPECT_EQ(testsupport::ThermalMonitorPeer::LoopPeriod(*monitor), ThermalMonitor::HIGH_POLL_PERIOD);
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_HIGH);

    WriteNode("guard thermal:[63]");
    PollLoopNow(*monitor);
    EXPECT_EQ(testsupport::ThermalMonitorPeer::LoopPeriod(*monitor), ThermalMonitor::NORMAL_POLL_PERIOD);
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_NORMAL);

    monitor->UnInit();
    // The first poll found the status already normal and reported nothing, so the list starts with
    // the change to high.
    EXPECT_EQ(recorder.Statuses(), (std::vector<uint32_t>{2, 0}));
}

TEST_F(ThermalMonitorTest, HighStatusPollsAgainWithoutBeingWoken)
{
    auto monitor = MakeMonitor();
    // High from the start, so the first round already picks the short period. With a normal text
    // the second round would come only after GENEROUS had run out.
    WriteNode("guard thermal:[64]");
    monitor->Init();
    // Two rounds without a wake-up: the second came from the 1 s period.
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 2, GENEROUS));
    EXPECT_EQ(testsupport::ThermalMonitorPeer::LoopPeriod(*monitor), ThermalMonitor::HIGH_POLL_PERIOD);
    monitor->UnInit();
}

// The loop sleeps on a condition variable, so stopping it does not wait out
// the minute.
TEST_F(ThermalMonitorTest, UnInitReturnsWhileTheLoopSleeps)
{
    auto monitor = MakeMonitor();
    WriteNode("guard thermal:[16]");
    monitor->Init();
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 1, GENEROUS));
    ASSERT_EQ(testsupport::ThermalMonitorPeer::LoopPeriod(*monitor), ThermalMonitor::NORMAL_POLL_PERIOD);

    // The steady clock is not moved by changes of the system time.
    const auto begin = std::chrono::steady_clock::now();
    monitor->UnInit();
    // Half the period is a wide margin for a slow machine, yet still shows that the sleep was cut
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, ThermalMonitor::NORMAL_POLL_PERIOD / 2);
    EXPECT_FALSE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor));
    EXPECT_TRUE(m_log.InOrder({"UnInit enter", "StopEventLoopThread enter", "Run exit Run"}));
    // The loop logs its exit at error level even when the stop was asked for.
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "Run exit Run"));
}

TEST_F(ThermalMonitorTest, InitAfterUnInitPollsAgain)
{
    auto monitor = MakeMonitor();
    WriteNode("guard thermal:[16]");
    monitor->Init();
    monitor->Init();  // a second Init keeps the one loop
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 1, GENEROUS));
    // Counts loop starts: two calls of Init() gave one thread.
    EXPECT_EQ(m_log.Count(LOG_INFO, "Run enter"), 1u);
    monitor->UnInit();
    monitor->UnInit();  // nothing left to stop
    // The second UnInit() returned before it reached the stop step.
    EXPECT_EQ(m_log.Count(LOG_INFO, "StopEventLoopThread enter"), 1u);

    WriteNode("guard thermal:[64]");
    monitor->Init();
    EXPECT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor));
    // Round 2 can only come from the new loop: the first one polled once and then slept on the
    // normal period.
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 2, GENEROUS));
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_HIGH);
    EXPECT_EQ(m_log.Count(LOG_INFO, "Run enter"), 2u);
    monitor->UnInit();
}

TEST_F(ThermalMonitorTest, DestructionStopsARunningLoop)
{
    auto monitor = MakeMonitor();
    WriteNode("guard thermal:[16]");
    monitor->Init();
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 1, GENEROUS));
    // No UnInit() here: the destructor has to stop the loop itself, since the thread uses the
    // monitor's members.
    monitor.reset();
    EXPECT_TRUE(m_log.InOrder({"ThermalMonitor::~ThermalMonitor enter", "StopEventLoopThread enter", "Run exit Run"}));
}

// The callback is registered while the loop already polls and reports.
TEST_F(ThermalMonitorTest, RegisteringWhileTheLoopReports)
{
    auto monitor = MakeMonitor();
    WriteNode("guard thermal:[16]");
    monitor->Init();
    StatusRecorder recorder;
    // Even rounds write level 4 and odd rounds level 1, so the status flips each time. The last
    // round, i = 19, leaves it normal.
    for (int i = 0; i < 20; ++i) {
        WriteNode(i % 2 == 0 ? "guard thermal:[64]" : "guard thermal:[16]");
        // Wakes the loop without waiting, so the registration below can overlap with the poll and
        // its report. The returned number is the round to wait for.
        const uint64_t round = testsupport::ThermalMonitorPeer::PollNow(*monitor);
        monitor->RegisterThermalStatusCallBack(recorder.Callback());
        // Waiting here keeps the rounds apart; otherwise two writes could fall into one poll and a
        // flip would be lost.
        ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, round, GENEROUS));
    }
    monitor->UnInit();
    // The last report, made after the last registration had taken effect.
    ASSERT_FALSE(recorder.Statuses().empty());
    // Only the last entry is fixed. In the first pass the report may come before any callback is
    // registered, so the length of the list can vary.
    EXPECT_EQ(recorder.Statuses().back(), ThermalMonitor::THERMAL_STATUS_NORMAL);
}

TEST_F(ThermalMonitorTest, InstanceIsProcessWide)
{
    // Compares addresses: both calls must give the same object, not equal ones.
    EXPECT_EQ(&ThermalMonitor::GetInstance(), &ThermalMonitor::GetInstance());
}

// The polling thread comes from the thread seam; when the system gives
// none, Init leaves the monitor unstarted with the guard line, and a later
// Init starts it.
TEST_F(ThermalMonitorTest, InitWithoutAThreadLeavesTheLoopStoppedUntilTheNextInit)
{
    auto monitor = MakeMonitor();
    WriteNode("guard thermal:[64]");
    {
        // Refuses threads of this name until the block ends, so the second Init() below gets its
        // thread.
        testsupport::ThreadRefusal refusal(ThermalMonitor::THREAD_NAME);
        monitor->Init();
        // Shows that Init() failed because of the refusal and not for some other reason.
        EXPECT_EQ(refusal.Refused(), 1u) << "the polling thread was not asked for through the seam";
    }
    EXPECT_FALSE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_thread == nullptr is true!"));

    // The failed start must leave no trace of a running loop, or this call would be ignored like a
    // second Init().
    monitor->Init();
    EXPECT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor));
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 1, GENEROUS));
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_HIGH);
    monitor->UnInit();
}

// Each schedule controller is one user: the loop runs from the first user
// to the last, whatever order they go in.
TEST_F(ThermalMonitorTest, LoopRunsWhileAnyUserRemains)
{
    auto monitor = MakeMonitor();
    WriteNode("guard thermal:[16]");
    // The first user starts the loop, with no call of Init(); the second only raises the count.
    monitor->AddUser();
    monitor->AddUser();
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::WaitForLoopRound(*monitor, 1, GENEROUS));
    monitor->RemoveUser();
    EXPECT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor)) << "the first user to go stopped the loop the second still uses";
    WriteNode("guard thermal:[64]");
    // A poll that sees the new text proves that the loop still works, beyond being marked as
    // running.
    PollLoopNow(*monitor);
    EXPECT_EQ(monitor->GetThermalStatus(), ThermalMonitor::THERMAL_STATUS_HIGH);
    monitor->RemoveUser();
    EXPECT_FALSE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor));
    // One start for two users.
    EXPECT_EQ(m_log.Count(LOG_INFO, "Run enter"), 1u);

    // One release too many, with no user left. The count has to stay at 0: had it dropped to -1,
    // the next AddUser() would only bring it back to 0 and no loop would start.
    monitor->RemoveUser();
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "thermal monitor released more often than used"));
    monitor->AddUser();
    EXPECT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor));
    monitor->RemoveUser();
    // One release is enough again, so the surplus one left no debt in the count.
    EXPECT_FALSE(testsupport::ThermalMonitorPeer::IsLoopRunning(*monitor));
}

}  // namespace
