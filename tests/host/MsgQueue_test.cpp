/*
 * Checks a queue that runs handlers on a thread of its own, ordered by due time, and that can be
 * stopped, restarted or destroyed with work still pending. Most tests follow one pattern: handlers
 * note a number in a Journal, the test waits until enough numbers are in, then compares the order.
 * Latches hold the queue's thread inside a handler, so that the test controls what is queued
 * before anything else runs. Waiting on the journal also makes other variables written by a
 * handler before its Add visible to the test. One test replaces the clock to get due times that
 * are truly equal.
 */
#include "host/MsgQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/GeneralMsgHandler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProcessThreads.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds every wait below, so a handler that never runs fails the test instead of hanging it.
constexpr auto DEADLINE = std::chrono::seconds(20);
// Delays passed to QueueMsg are in nanoseconds, so 20 * MS is 20 milliseconds.
constexpr uint64_t MS = 1000000ULL;

// What the queue's thread did, in order, and a way to wait for it.
class Journal {
public:
    // Notifying under the lock means a woken waiter cannot return, and let the journal be
    // destroyed, before notify_all has finished.
    void Add(int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
        m_cond.notify_all();
    }
    // Returns true once at least count values are in, also when they came before the call, and
    // false after DEADLINE. More values may still follow, so a test that must rule out late ones
    // needs a further step.
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, DEADLINE, [&] { return m_values.size() >= count; });
    }
    // Returns a copy made under the lock, as the queue's thread may still be adding.
    std::vector<int> Values()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<int> m_values;
};

// A one-shot signal between the test and a handler.
class Latch {
public:
    // There is no way to close it again, so a Wait that comes after Open returns at once.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    // Gives false after DEADLINE, so a handler held by a latch that is never opened still ends and
    // the queue can be stopped.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, DEADLINE, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// The empty name keeps these handlers from logging an enter line.
std::shared_ptr<Ips::GeneralMsgHandler> Task(std::function<void()> fn)
{
    return std::make_shared<Ips::GeneralMsgHandler>(std::move(fn), "");
}

class MsgQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_queue.Start("test queue", 0), 0); }

    // Holds the queue's thread until the returned latch opens.
    std::shared_ptr<Latch> Block()
    {
        // Shared with the handler, which may still be waiting on the latch after the test body has
        // dropped its own reference.
        auto release = std::make_shared<Latch>();
        EXPECT_EQ(m_queue.QueueMsg(Task([release] { release->Wait(); }), 0, 0), 0);
        return release;
    }

    testsupport::LogCapture m_log;
    // Declared before the queue: handlers still queued when a test fails
    // early never outlive what they record into.
    Journal m_journal;
    Ips::MsgQueue m_queue;
};

TEST_F(MsgQueueTest, DelayedHandlersRunInDueOrderAndNotBeforeTheirDelay)
{
    struct Case {
        int id;
        uint64_t delayMs;
    };
    // Each id is the handler's place in due order, while the list gives a different queueing
    // order, so running them as queued would yield 3, 1, 0, 2.
    const std::vector<Case> cases = {{3, 60}, {1, 20}, {0, 0}, {2, 40}};
    std::vector<Clock::duration> elapsed(cases.size());
    // The thread is held while the handlers go in, so the run order depends
    // only on their due times, however slowly this thread queues them.
    std::shared_ptr<Latch> release = Block();
    // Read before the first handler is queued, so the measured time can never come out shorter
    // than the delay the queue applied.
    Clock::time_point queuedAt = Clock::now();
    for (const Case &c : cases) {
        ASSERT_EQ(m_queue.QueueMsg(Task([&, c] {
                                       elapsed[static_cast<size_t>(c.id)] = Clock::now() - queuedAt;
                                       m_journal.Add(c.id);
                                   }),
                                   c.delayMs * MS, 0),
                  0);
    }
    release->Open();
    ASSERT_TRUE(m_journal.WaitForCount(cases.size()));
    EXPECT_EQ(m_journal.Values(), (std::vector<int>{0, 1, 2, 3}));
    for (const Case &c : cases) {
        // Only a lower bound is checked: a busy machine may run a handler late, but never too
        // early.
        EXPECT_GE(elapsed[static_cast<size_t>(c.id)], milliseconds(c.delayMs)) << "handler " << c.id;
    }
}

TEST_F(MsgQueueTest, EqualDelaysRunInQueueingOrder)
{
    std::shared_ptr<Latch> release = Block();
    constexpr int COUNT = 32;
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(m_queue.QueueMsg(Task([this, i] { m_journal.Add(i); }), 0, 0), 0);
    }
    release->Open();
    ASSERT_TRUE(m_journal.WaitForCount(COUNT));
    std::vector<int> expected;
    for (int i = 0; i < COUNT; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(m_journal.Values(), expected);
}

TEST_F(MsgQueueTest, RemoveMsgWithdrawsOnlyAQueuedHandler)
{
    auto withdrawn = Task([this] { m_journal.Add(1); });
    // The delay keeps the handler in the queue long enough for it to be withdrawn.
    ASSERT_EQ(m_queue.QueueMsg(withdrawn, 30 * MS, 0), 0);
    EXPECT_EQ(m_queue.RemoveMsg(withdrawn, 0), 0);
    EXPECT_EQ(m_queue.RemoveMsg(withdrawn, 0), -1);

    // A running handler cannot be withdrawn and finishes normally.
    auto entered = std::make_shared<Latch>();
    auto release = std::make_shared<Latch>();
    auto running = Task([this, entered, release] {
        entered->Open();
        release->Wait();
        m_journal.Add(2);
    });
    ASSERT_EQ(m_queue.QueueMsg(running, 0, 0), 0);
    // From here the handler is known to be running, so the refusal below is not a matter of
    // timing.
    ASSERT_TRUE(entered->Wait());
    EXPECT_EQ(m_queue.RemoveMsg(running, 0), -1);
    release->Open();

    // Queued behind the withdrawn one's due time: once it ran, the withdrawn
    // handler would have run before it.
    ASSERT_EQ(m_queue.QueueMsg(Task([this] { m_journal.Add(3); }), 60 * MS, 0), 0);
    // Two values are expected, 2 from the running handler and 3 from this one; a 1 would mean that
    // the withdrawn handler ran.
    ASSERT_TRUE(m_journal.WaitForCount(2));
    // Returns once the handler has finished, so the next check covers a finished handler as the
    // earlier one covered a running one.
    running->Wait();
    EXPECT_EQ(m_queue.RemoveMsg(running, 0), -1);
    EXPECT_EQ(m_journal.Values(), (std::vector<int>{2, 3}));
}

TEST_F(MsgQueueTest, StopReturnsPromptlyAndDropsPendingHandlers)
{
    std::atomic<int> ran{0};
    std::vector<std::shared_ptr<Ips::GeneralMsgHandler>> pending;
    for (uint64_t hours = 1; hours <= 3; ++hours) {
        pending.push_back(Task([&ran] { ran++; }));
        // One to three hours, far beyond any test run, so a handler could only run here if Stop
        // ran what was pending.
        ASSERT_EQ(m_queue.QueueMsg(pending.back(), hours * 3600ULL * 1000 * MS, 0), 0);
    }
    Clock::time_point before = Clock::now();
    m_queue.Stop();
    // Generous bound: the point is that Stop does not wait for the delays.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(ran.load(), 0);
    for (const auto &handler : pending) {
        // The one reference left is the vector's own.
        EXPECT_EQ(handler.use_count(), 1) << "the queue still holds a dropped handler";
    }
    EXPECT_FALSE(m_queue.IsStarted());
    EXPECT_EQ(m_queue.GetTid(), 0);
}

TEST_F(MsgQueueTest, RefusesWhenNotStartedAndStartsAgainAfterStop)
{
    // The queue is running at this point, so it is the null handler that is refused.
    EXPECT_EQ(m_queue.QueueMsg(nullptr, 0, 0), -1);
    EXPECT_EQ(m_queue.Start("test queue", 0), -1) << "a running queue is not started twice";
    m_queue.Stop();
    // Stopping a queue that is already stopped must do no harm.
    m_queue.Stop();
    EXPECT_EQ(m_queue.QueueMsg(Task([this] { m_journal.Add(1); }), 0, 0), -1);

    for (int round = 2; round <= 3; ++round) {
        ASSERT_EQ(m_queue.Start("test queue", 0), 0);
        ASSERT_EQ(m_queue.QueueMsg(Task([this, round] { m_journal.Add(round); }), 0, 0), 0);
        // Round 2 adds the first value and round 3 the second, hence round - 1. The wait has to
        // come before Stop, which would drop a handler that has not started.
        ASSERT_TRUE(m_journal.WaitForCount(static_cast<size_t>(round - 1)));
        m_queue.Stop();
    }
    EXPECT_EQ(m_journal.Values(), (std::vector<int>{2, 3}));
}

TEST_F(MsgQueueTest, StopFromInsideAHandlerDoesNotDeadlock)
{
    // Keeps the handler from calling Stop until the second handler is queued, so that Stop has
    // something pending to drop.
    Latch queued;
    ASSERT_EQ(m_queue.QueueMsg(Task([&] {
                                   queued.Wait();
                                   // This runs on the queue's own thread, which cannot join
                                   // itself; Stop has to return so that the handler can go on to
                                   // its Add.
                                   m_queue.Stop();
                                   m_journal.Add(1);
                               }),
                               0, 0),
              0);
    EXPECT_EQ(m_queue.QueueMsg(Task([this] { m_journal.Add(2); }), 20 * MS, 0), 0);
    queued.Open();
    ASSERT_TRUE(m_journal.WaitForCount(1));
    // The 1 was noted after Stop returned, so the queue is known to refuse work by now.
    EXPECT_EQ(m_queue.QueueMsg(Task([this] { m_journal.Add(3); }), 0, 0), -1);

    // Another thread can start it again; the stopped thread is joined first.
    ASSERT_EQ(m_queue.Start("test queue", 0), 0);
    ASSERT_EQ(m_queue.QueueMsg(Task([this] { m_journal.Add(4); }), 0, 0), 0);
    ASSERT_TRUE(m_journal.WaitForCount(2));
    // Neither the dropped 2 nor the refused 3 may turn up after the restart.
    EXPECT_EQ(m_journal.Values(), (std::vector<int>{1, 4}));
}

TEST_F(MsgQueueTest, HandlersRunWithoutTheQueueLock)
{
    // Queued an hour ahead and removed again at once, so its 99 must never be noted.
    auto later = Task([this] { m_journal.Add(99); });
    ASSERT_EQ(m_queue.QueueMsg(Task([&] {
                                   // Both calls take the queue's lock.
                                   EXPECT_EQ(m_queue.QueueMsg(later, 3600ULL * 1000 * MS, 0), 0);
                                   EXPECT_EQ(m_queue.RemoveMsg(later, 0), 0);
                                   EXPECT_EQ(m_queue.QueueMsg(Task([this] { m_journal.Add(2); }), 0, 0), 0);
                                   // Noted before the handler queued just above can start, because
                                   // the single thread is still busy here; that fixes the order as
                                   // 1, 2.
                                   m_journal.Add(1);
                               }),
                               0, 0),
              0);
    ASSERT_TRUE(m_journal.WaitForCount(2));
    EXPECT_EQ(m_journal.Values(), (std::vector<int>{1, 2}));
}

TEST_F(MsgQueueTest, ThreadCarriesTheNameCutToFifteenCharacters)
{
    // The fixture has already started the queue, and a running queue refuses a second Start.
    m_queue.Stop();
    ASSERT_EQ(m_queue.Start("Timeout.Dft.MsgQueue", 6), 0);
    std::string name;
    ASSERT_EQ(m_queue.QueueMsg(Task([&] {
                                   char buffer[32] = {};
                                   // Linux allows 16 bytes for a thread name including the
                                   // terminator, which leaves 15 characters: "Timeout.Dft.Msg" of
                                   // the name given above.
                                   pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
                                   // Safe to read in the test without a lock of its own, because
                                   // the Add that follows and WaitForCount use the same mutex.
                                   name = buffer;
                                   m_journal.Add(1);
                               }),
                               0, 0),
              0);
    ASSERT_TRUE(m_journal.WaitForCount(1));
    EXPECT_EQ(name, "Timeout.Dft.Msg");
}

TEST_F(MsgQueueTest, GeneralMsgHandlerLogsItsNameAndReleasesWaiters)
{
    auto named = std::make_shared<Ips::GeneralMsgHandler>([this] { m_journal.Add(1); }, "qire task");
    auto unnamed = std::make_shared<Ips::GeneralMsgHandler>([this] { m_journal.Add(2); }, "");
    // With no function to call, the handler must still log its name and release whoever waits for
    // it.
    auto empty = std::make_shared<Ips::GeneralMsgHandler>(nullptr, "empty");
    ASSERT_EQ(m_queue.QueueMsg(named, 0, 0), 0);
    ASSERT_EQ(m_queue.QueueMsg(unnamed, 0, 0), 0);
    ASSERT_EQ(m_queue.QueueMsg(empty, 0, 0), 0);
    named->Wait();
    unnamed->Wait();
    empty->Wait();
    EXPECT_EQ(m_journal.Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(m_log.Count(platform::LOG_INFO, "GeneralMsgHandler enter qire task"), 1u);
    // The unnamed handler logs nothing. This relies on Count matching whole messages, since the
    // two named lines begin with the same text.
    EXPECT_EQ(m_log.Count(platform::LOG_INFO, "GeneralMsgHandler enter "), 0u);
    EXPECT_EQ(m_log.Count(platform::LOG_INFO, "GeneralMsgHandler enter empty"), 1u);
}

TEST_F(MsgQueueTest, ConcurrentQueueAndRemoveRunEveryKeptHandlerOnce)
{
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 200;
    // One slot for each handler: thread t uses ids t * 200 to t * 200 + 199, so the producers
    // never share a slot.
    std::vector<std::atomic<int>> runs(THREADS * PER_THREAD);
    std::vector<std::atomic<bool>> kept(THREADS * PER_THREAD);
    std::vector<std::thread> producers;
    for (int t = 0; t < THREADS; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                int id = t * PER_THREAD + i;
                auto handler = Task([&, id] {
                    runs[static_cast<size_t>(id)]++;
                    m_journal.Add(id);
                });
                kept[static_cast<size_t>(id)] = true;
                ASSERT_EQ(m_queue.QueueMsg(handler, static_cast<uint64_t>(i % 3) * MS, 0), 0);
                // Every second handler is withdrawn right after queueing, in a race with the
                // queue's thread. If it has already started, RemoveMsg does not return 0 and the
                // handler still counts as kept.
                if (i % 2 == 0 && m_queue.RemoveMsg(handler, 0) == 0) {
                    kept[static_cast<size_t>(id)] = false;
                }
            }
        });
    }
    // The flags are final only after the join; a count taken earlier could include handlers that
    // are still to be withdrawn.
    for (auto &producer : producers) {
        producer.join();
    }
    size_t expected = 0;
    for (auto &k : kept) {
        expected += k ? 1 : 0;
    }
    ASSERT_TRUE(m_journal.WaitForCount(expected));
    // A sentinel behind everything: nothing withdrawn runs late.
    auto done = Task([] {});
    // The other delays are at most 2 ms and were queued earlier, so a handler due 5 ms from now
    // runs after all of them.
    ASSERT_EQ(m_queue.QueueMsg(done, 5 * MS, 0), 0);
    done->Wait();
    for (size_t id = 0; id < runs.size(); ++id) {
        EXPECT_EQ(runs[id].load(), kept[id] ? 1 : 0) << "handler " << id;
    }
}

// Each call of a real clock gives a new time, so equal due times need a clock
// that stands still.
std::atomic<int64_t> g_frozenNs{0};
// Passed to the queue in place of its own clock, so time moves only when a test changes
// g_frozenNs.
Clock::time_point FrozenNow()
{
    return Clock::time_point(std::chrono::nanoseconds(g_frozenNs.load()));
}

TEST(MsgQueueClockTest, EqualDueTimesRunInQueueingOrder)
{
    g_frozenNs = Clock::now().time_since_epoch().count();
    Journal journal;
    Ips::MsgQueue queue(&FrozenNow);
    ASSERT_EQ(queue.Start("frozen queue", 0), 0);
    auto release = std::make_shared<Latch>();
    // Due at the frozen time itself, so it starts without the clock moving and holds the thread
    // while the groups go in.
    ASSERT_EQ(queue.QueueMsg(Task([release] { release->Wait(); }), 0, 0), 0);
    constexpr int COUNT = 8;
    // Two groups with identical due times each: the later group is due
    // sooner, so the order within a group is the queueing order alone.
    for (int i = 0; i < COUNT; ++i) {
        // Handlers 0 to 3 are due at 2 ms and 4 to 7 at 1 ms, so the later group has to overtake
        // the earlier one.
        const uint64_t delay = i < COUNT / 2 ? 2 * MS : 1 * MS;
        ASSERT_EQ(queue.QueueMsg(Task([&journal, i] { journal.Add(i); }), delay, 0), 0);
    }
    // Moves past both due times while the thread is still held. Without this step the clock would
    // stand still and none of the eight would become due.
    g_frozenNs += static_cast<int64_t>(3 * MS);
    release->Open();
    ASSERT_TRUE(journal.WaitForCount(COUNT));
    queue.Stop();
    EXPECT_EQ(journal.Values(), (std::vector<int>{4, 5, 6, 7, 0, 1, 2, 3}));
}

TEST(MsgQueueOwnHandlerTest, QueueDestroyedByItsOwnHandlerEndsItsThread)
{
    testsupport::LogCapture log;
    Journal journal;
    // Allocated by hand because the handler below deletes it; the test must not touch the queue
    // once the latch is open.
    auto *queue = new Ips::MsgQueue();
    ASSERT_EQ(queue->Start("doomed queue", 0), 0);
    // Read now, since the queue can no longer be asked after it has been deleted.
    const pid_t tid = queue->GetTid();
    auto release = std::make_shared<Latch>();
    ASSERT_EQ(queue->QueueMsg(Task([queue, release, &journal] {
                                  // Waits until the second handler is queued, so the deletion
                                  // happens with work pending.
                                  release->Wait();
                                  delete queue;
                                  // Uses only the handler's own captures, so the handler object
                                  // has to outlive the queue that ran it.
                                  journal.Add(1);
                              }),
                              0, 0),
              0);
    ASSERT_EQ(queue->QueueMsg(Task([&journal] { journal.Add(2); }), 0, 0), 0);
    release->Open();
    ASSERT_TRUE(journal.WaitForCount(1));
    const auto deadline = Clock::now() + DEADLINE;
    // The thread ends in its own time after the handler returns and the test has no handle to
    // join, so its name is polled until it is empty or the deadline passes.
    while (!testsupport::ThreadName(tid).empty() && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(testsupport::ThreadName(tid).empty()) << "the queue's thread still runs";
    EXPECT_EQ(journal.Values(), std::vector<int>{1}) << "what was still queued is dropped";
    // Destroying the queue this way is survived but reported, with exactly one error line.
    EXPECT_EQ(log.Count(platform::LOG_ERROR, "thread destroyed from its own loop"), 1u);
}

}  // namespace
