/*
 * Runs the monitor against the real process-wide shared queue with short real delays, and
 * ScheduleImplMonitor on top of it. Fired records time-out callbacks from the queue's side, while
 * DrainShared queues a marker that is due later than the items, so a test can state that nothing
 * more fired. Monitors share the queue's running state: Init takes a start and DeInit gives it
 * back, and a test must return all of them before TearDown ends. Tests about blocking hold a
 * callback open with their own mutex, condition and flags.
 */
#include "executor/TimeoutMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "executor/ScheduleImplMonitor.h"
#include "executor/SharedMsgQueue.h"
#include "host/GeneralMsgHandler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Watchdog.h"

namespace {

// Upper bound for waits that are expected to succeed. They return as soon as the condition holds,
// so the length costs time only in a failing run.
constexpr auto DEADLINE = std::chrono::seconds(20);
// Delays are passed in nanoseconds, so 30 * MS is 30,000,000. The 64-bit type also carries the
// one-hour delays below: 3600 * 1000 * MS is 3.6e12, far beyond 32 bits.
constexpr uint64_t MS = 1000000ULL;

// Every call of a time-out callback, and a way to wait for them.
class Fired {
public:
    // The callback keeps a bare pointer to this object, so the object must outlive any monitor
    // that may still call it.
    TimeoutMonitor::TimeoutCallback Callback()
    {
        return [this](uint64_t id, QIRReqType type) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.emplace_back(id, type);
            m_cond.notify_all();
        };
    }
    // Waits for at least this many calls, so surplus calls do not fail here. Tests that need an
    // exact count compare Calls() afterwards.
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, DEADLINE, [&] { return m_calls.size() >= count; });
    }
    // Returns a copy made under the lock, so a test can compare it while another callback may be
    // adding an entry.
    std::vector<std::pair<uint64_t, QIRReqType>> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::pair<uint64_t, QIRReqType>> m_calls;
};

using Calls = std::vector<std::pair<uint64_t, QIRReqType>>;

// True when a handler queued now with `delayNs` has run on the shared queue:
// every item due earlier has been served by then.
bool DrainShared(uint64_t delayNs)
{
    // The marker does nothing when run; its place in the queue is what counts. Callers choose a
    // delay beyond that of the items they watch, such as 90 ms for an item due after 30 ms.
    auto marker = std::make_shared<Ips::GeneralMsgHandler>([] {}, "");
    // A stopped queue refuses the marker. Returning before Wait matters because a refused marker
    // is not going to run, and tests also use this false result to show that the queue has
    // stopped.
    if (SharedMsgQueue::Instance().QueueMsg(marker, delayNs) != 0) {
        return false;
    }
    marker->Wait();
    return true;
}

class TimeoutMonitorTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Some tests have already called DeInit, and one never calls Init, so DeInit has to
        // tolerate a repeated or unmatched call.
        m_monitor.DeInit();
        // Every test leaves the shared queue stopped.
        EXPECT_NE(SharedMsgQueue::Instance().QueueMsg(std::make_shared<Ips::GeneralMsgHandler>([] {}, ""), 0), 0);
    }

    testsupport::LogCapture m_log;
    // Declared before the monitor and therefore destroyed after it: the callback given to the
    // monitor points into this object.
    Fired m_fired;
    TimeoutMonitor m_monitor{"Timeout.Test"};
};

TEST_F(TimeoutMonitorTest, ItemRemovedInTimeNeverFires)
{
    ASSERT_EQ(m_monitor.Init(m_fired.Callback(), false), 0);
    ASSERT_EQ(m_monitor.AddItem(5, 30 * MS, "timeout5", QIRReqType::CAP), 0);
    std::string text;
    ASSERT_TRUE(m_monitor.FindItem(5, text));
    EXPECT_EQ(text, "timeout5");
    m_monitor.RemoveItem(5);
    EXPECT_FALSE(m_monitor.FindItem(5, text));
    // The marker is queued after the item and with a longer delay, so an item that had survived
    // its removal would have fired before the drain returns.
    ASSERT_TRUE(DrainShared(90 * MS));
    EXPECT_TRUE(m_fired.Calls().empty());
}

TEST_F(TimeoutMonitorTest, ItemFiresOnceWithItsIdAndType)
{
    struct Case {
        uint64_t id;
        QIRReqType type;
    };
    const std::vector<Case> cases = {{5, QIRReqType::CAP}, {6, QIRReqType::VID}};
    ASSERT_EQ(m_monitor.Init(m_fired.Callback(), false), 0);
    for (const Case &c : cases) {
        // Equal delays, added one after the other: 5 is due no later than 6, which is why the
        // final comparison can insist on the order.
        ASSERT_EQ(m_monitor.AddItem(c.id, 10 * MS, "timeout" + std::to_string(c.id), c.type), 0);
    }
    ASSERT_TRUE(m_fired.WaitForCount(cases.size()));
    std::string text;
    for (const Case &c : cases) {
        // No race with the timer thread here: the item leaves the monitor before its callback
        // runs, and the callback has been seen.
        EXPECT_FALSE(m_monitor.FindItem(c.id, text)) << "a fired item is erased";
        // Work that ends after its time-out still removes its item, so removing an absent key must
        // do no harm.
        m_monitor.RemoveItem(c.id);
    }
    // WaitForCount would miss a second firing, so the queue is drained before the calls are
    // compared exactly.
    ASSERT_TRUE(DrainShared(20 * MS));
    EXPECT_EQ(m_fired.Calls(), (Calls{{5, QIRReqType::CAP}, {6, QIRReqType::VID}}));
}

TEST_F(TimeoutMonitorTest, SecondItemUnderTheSameKeyFiresTheCallbackOnce)
{
    ASSERT_EQ(m_monitor.Init(m_fired.Callback(), false), 0);
    ASSERT_EQ(m_monitor.AddItem(7, 10 * MS, "first", QIRReqType::CAP), 0);
    // Adding under a key in use succeeds but does not replace the entry: text and type stay those
    // of the first item. The drain of 40 ms passes both due times, 10 and 20 ms, and still only
    // one call is expected.
    ASSERT_EQ(m_monitor.AddItem(7, 20 * MS, "second", QIRReqType::VID), 0);
    std::string text;
    ASSERT_TRUE(m_monitor.FindItem(7, text));
    EXPECT_EQ(text, "first");
    ASSERT_TRUE(DrainShared(40 * MS));
    EXPECT_EQ(m_fired.Calls(), (Calls{{7, QIRReqType::CAP}}));
}

TEST_F(TimeoutMonitorTest, InitTwiceKeepsTheFirstCallback)
{
    Fired second;
    ASSERT_EQ(m_monitor.Init(m_fired.Callback(), false), 0);
    // Reports success yet changes nothing. Had the true flag taken effect, the time-out below
    // would end the process, as in the fatal test at the end.
    ASSERT_EQ(m_monitor.Init(second.Callback(), true), 0);
    ASSERT_EQ(m_monitor.AddItem(8, 5 * MS, "timeout8", QIRReqType::CAP), 0);
    ASSERT_TRUE(m_fired.WaitForCount(1));
    EXPECT_TRUE(second.Calls().empty());
    // Still not fatal, and one DeInit releases the only start it holds.
    m_monitor.DeInit();
    EXPECT_FALSE(DrainShared(0));
}

TEST_F(TimeoutMonitorTest, TwoMonitorsShareOneQueueUntilTheSecondDeInit)
{
    Fired otherFired;
    TimeoutMonitor other("Timeout.Other");
    ASSERT_EQ(m_monitor.Init(m_fired.Callback(), false), 0);
    ASSERT_EQ(other.Init(otherFired.Callback(), false), 0);
    // Gives back one of two starts, so the queue must keep running and accept item 9 from the
    // other monitor.
    m_monitor.DeInit();
    ASSERT_EQ(other.AddItem(9, 5 * MS, "timeout9", QIRReqType::CAP), 0);
    ASSERT_TRUE(otherFired.WaitForCount(1));
    EXPECT_EQ(otherFired.Calls(), (Calls{{9, QIRReqType::CAP}}));
    EXPECT_TRUE(m_fired.Calls().empty());
    other.DeInit();
    EXPECT_FALSE(DrainShared(0)) << "the last DeInit stops the shared queue";
}

TEST_F(TimeoutMonitorTest, DeInitWithdrawsPendingItems)
{
    ASSERT_EQ(m_monitor.Init(m_fired.Callback(), false), 0);
    ASSERT_EQ(m_monitor.AddItem(10, 20 * MS, "timeout10", QIRReqType::CAP), 0);
    m_monitor.DeInit();
    std::string text;
    EXPECT_FALSE(m_monitor.FindItem(10, text));
    // The queue needs a start again before it can be drained. The same callback is given, so an
    // item left over from before DeInit would be recorded within the 60 ms.
    ASSERT_EQ(m_monitor.Init(m_fired.Callback(), false), 0);
    ASSERT_TRUE(DrainShared(60 * MS));
    EXPECT_TRUE(m_fired.Calls().empty());
}

TEST_F(TimeoutMonitorTest, ItemRefusedByAStoppedQueueIsNotKept)
{
    std::string text;
    // No Init has run, so the queue is stopped. A refused item must leave the monitor as well, or
    // it would be found forever without ever firing.
    EXPECT_EQ(m_monitor.AddItem(11, 5 * MS, "timeout11", QIRReqType::CAP), -1);
    EXPECT_FALSE(m_monitor.FindItem(11, text));
    EXPECT_EQ(m_log.Count(platform::LOG_ERROR, "fail to queue timeout item 11"), 1u);
}

TEST_F(TimeoutMonitorTest, RefusedDuplicateKeepsTheEarlierItem)
{
    // The other monitor holds the queue's only start while the first item
    // goes in, then lets it stop.
    TimeoutMonitor holder("Timeout.Holder");
    ASSERT_EQ(holder.Init(nullptr, false), 0);
    // This monitor was never initialised; the item is accepted because the holder's start keeps
    // the queue running. One hour keeps it from firing during the test.
    ASSERT_EQ(m_monitor.AddItem(12, 3600ULL * 1000 * MS, "first", QIRReqType::CAP), 0);
    holder.DeInit();
    // The clean-up after a refusal may erase only an entry that this call put in. Erasing by key
    // alone would drop the first item.
    EXPECT_EQ(m_monitor.AddItem(12, 5 * MS, "second", QIRReqType::CAP), -1);
    std::string text;
    ASSERT_TRUE(m_monitor.FindItem(12, text));
    EXPECT_EQ(text, "first");
}

TEST_F(TimeoutMonitorTest, DestructionWaitsForAFireStepUnderWay)
{
    // These locals are declared before the monitor, so they outlive it and the callback that
    // refers to them.
    std::mutex mutex;
    std::condition_variable cond;
    bool entered = false;
    bool release = false;
    bool returned = false;
    auto monitor = std::make_unique<TimeoutMonitor>("Timeout.Doomed");
    ASSERT_EQ(m_monitor.Init(nullptr, false), 0);  // keeps the queue running after the doomed one goes
    ASSERT_EQ(monitor->Init(
                  [&](uint64_t, QIRReqType) {
                      std::unique_lock<std::mutex> lock(mutex);
                      entered = true;
                      cond.notify_all();
                      // Waiting gives up the mutex, which lets the test thread see that the
                      // callback was entered and later set release.
                      cond.wait(lock, [&] { return release; });
                      returned = true;
                  },
                  false),
              0);
    ASSERT_EQ(monitor->AddItem(13, 0, "timeout13", QIRReqType::CAP), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, DEADLINE, [&] { return entered; }));
    }
    // Destruction is expected to block until the callback ends, so it runs on its own thread and
    // leaves this one free to release the callback.
    std::thread destroyer([&] { monitor.reset(); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cond.notify_all();
    }
    destroyer.join();
    std::lock_guard<std::mutex> lock(mutex);
    // After the join the destructor has finished, so the callback must have got past its wait and
    // set the flag.
    EXPECT_TRUE(returned);
}

// The callback runs with no lock of the monitor held: it may watch and
// unwatch items of its own monitor (the executor's reaches the client, who
// may start new work from there).
TEST_F(TimeoutMonitorTest, CallbackMayAddAndRemoveItemsOfItsOwnMonitor)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    bool stillPresent = true;
    bool added = false;
    ASSERT_EQ(m_monitor.Init(
                  [&](uint64_t id, QIRReqType type) {
                      std::string text;
                      const bool present = m_monitor.FindItem(id, text);
                      // For item 21 this adds and then removes key 121, which the test looks up at
                      // the end. The delay of 60 s keeps it from firing in between.
                      const bool addedNow = m_monitor.AddItem(id + 100, 60000 * MS, "later", type) == 0;
                      m_monitor.RemoveItem(id + 100);
                      // Taken only after the calls into the monitor, so the test's own lock is not
                      // held during them.
                      std::lock_guard<std::mutex> lock(mutex);
                      stillPresent = present;
                      added = addedNow;
                      done = true;
                      cond.notify_all();
                  },
                  false),
              0);
    testsupport::Watchdog watchdog("a time-out callback that watches an item", DEADLINE);
    ASSERT_EQ(m_monitor.AddItem(21, 0, "timeout21", QIRReqType::CAP), 0);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, DEADLINE, [&] { return done; })) << "waited for the callback to return";
    EXPECT_FALSE(stillPresent) << "the fired item is out before its callback runs";
    EXPECT_TRUE(added);
    std::string text;
    EXPECT_FALSE(m_monitor.FindItem(121, text));
}

// What the callback reaches may go once DeInit returns, so DeInit waits for
// a callback that is running.
TEST_F(TimeoutMonitorTest, DeInitWaitsForARunningCallback)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool entered = false;
    bool release = false;
    bool deInitReturned = false;
    bool returnedWhileRunning = false;
    // Keeps the shared queue running, so that stopping it does not wait
    // for the callback in DeInit's place.
    TimeoutMonitor keeper("Timeout.Keeper");
    ASSERT_EQ(keeper.Init(nullptr, false), 0);
    ASSERT_EQ(m_monitor.Init(
                  [&](uint64_t, QIRReqType) {
                      std::unique_lock<std::mutex> lock(mutex);
                      entered = true;
                      cond.notify_all();
                      cond.wait(lock, [&] { return release; });
                      // Sampled as the callback's last step: true would mean that DeInit had
                      // returned while the callback was still running.
                      returnedWhileRunning = deInitReturned;
                  },
                  false),
              0);
    ASSERT_EQ(m_monitor.AddItem(22, 0, "timeout22", QIRReqType::CAP), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, DEADLINE, [&] { return entered; })) << "waited for the callback to run";
    }
    std::thread deInit([&] {
        m_monitor.DeInit();
        std::lock_guard<std::mutex> lock(mutex);
        deInitReturned = true;
        cond.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Bounded: DeInit must still be waiting when it ends.
        EXPECT_FALSE(cond.wait_for(lock, std::chrono::milliseconds(200), [&] { return deInitReturned; }));
        release = true;
        cond.notify_all();
    }
    deInit.join();
    // Gives back the last start, so that TearDown finds the queue stopped.
    keeper.DeInit();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(returnedWhileRunning);
    EXPECT_TRUE(deInitReturned);
}

TEST_F(TimeoutMonitorTest, ScheduleImplMonitorReportsSuccessAndWatches)
{
    ScheduleImplMonitor watch;
    ASSERT_EQ(watch.Initialize(m_fired.Callback()), 0);
    // Item 14 is meant to fire, while item 15 is an hour away, so it can be looked up and removed
    // without racing the timer.
    EXPECT_EQ(watch.AddItem(14, 5 * MS, "timeout14", QIRReqType::VID), 0);
    EXPECT_EQ(watch.AddItem(15, 3600ULL * 1000 * MS, "timeout15", QIRReqType::CAP), 0);
    std::string text;
    ASSERT_TRUE(watch.FindItem(15, text));
    EXPECT_EQ(text, "timeout15");
    watch.RemoveItem(15);
    ASSERT_TRUE(m_fired.WaitForCount(1));
    EXPECT_EQ(m_fired.Calls(), (Calls{{14, QIRReqType::VID}}));
    EXPECT_EQ(watch.DeInitialize(), 0);
    // Refused by the stopped queue, still reported as 0.
    EXPECT_EQ(watch.AddItem(16, 5 * MS, "timeout16", QIRReqType::CAP), 0);
    // The return value does not reveal the refusal, so the lookup is what shows that the item was
    // not kept.
    EXPECT_FALSE(watch.FindItem(16, text));
}

TEST_F(TimeoutMonitorTest, FatalMonitorRunsTheCallbackThenLogsAndEnds)
{
    // The threadsafe style runs the statement in a freshly started process instead of a plain
    // fork, which matters because the monitor works with a timer thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto fatalRun = [] {
        // The default sink (stderr) is what the death test reads.
        platform::Log::SetSink(nullptr);
        TimeoutMonitor monitor("Timeout.Fatal");
        monitor.Init(
            [](uint64_t id, QIRReqType type) {
                std::fprintf(stderr, "callback %lu %u\n", static_cast<unsigned long>(id), static_cast<unsigned>(type));
                std::fflush(stderr);
            },
            true);
        monitor.AddItem(5, 5 * MS, "timeout5", QIRReqType::CAP);
        // Keeps the process alive for the timer thread to end it. If that fails, the exit with
        // status 0 makes EXPECT_DEATH fail, since it needs a non-zero exit or a signal.
        std::this_thread::sleep_for(DEADLINE);
        std::fprintf(stderr, "still alive\n");
        std::_Exit(0);
    };
    // The callback's line has to stand before the fatal log line, which proves the order. The 1 is
    // the number behind QIRReqType::CAP.
    EXPECT_DEATH(fatalRun(), "callback 5 1\n.*F D002BA3/IPS: [^\n]*fatal crash for timeout 5, msg=timeout5\\.");
}

}  // namespace
