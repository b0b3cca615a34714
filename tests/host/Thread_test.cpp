#include "host/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/LogCapture.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ScopedFaultEnv.h"

namespace {

constexpr auto DEADLINE = std::chrono::seconds(20);

// Counts its rounds; each round waits until the test allows one more (or
// the owner stops), so the test controls exactly how far the loop gets.
class CountingThread : public Ips::Thread {
public:
    ~CountingThread() override { Halt(); }

    void Allow(int rounds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allowed += rounds;
        m_cond.notify_all();
    }
    bool WaitForRounds(int rounds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, DEADLINE, [&] { return m_rounds >= rounds; });
    }
    int Rounds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rounds;
    }
    bool InLoop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inLoop;
    }
    // The owner's side of stopping: wake the loop, then join it.
    void Halt()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_halt = true;
            m_cond.notify_all();
        }
        Stop();
    }
    void Rearm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_halt = false;
    }
    void SetLastRound(int round)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastRound = round;
    }
    void StopFromInsideAt(int round)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopAt = round;
    }
    pid_t LoopTid()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loopTid;
    }

protected:
    bool ThreadLoop() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inLoop = true;
        m_loopTid = static_cast<pid_t>(syscall(SYS_gettid));
        m_cond.wait(lock, [&] { return m_halt || m_allowed > m_rounds; });
        if (m_halt) {
            m_inLoop = false;
            return false;
        }
        ++m_rounds;
        m_cond.notify_all();
        bool stopInside = m_rounds == m_stopAt;
        bool more = m_rounds != m_lastRound;
        m_inLoop = false;
        lock.unlock();
        if (stopInside) {
            Stop();
        }
        return more;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_allowed = 0;
    int m_rounds = 0;
    int m_lastRound = -1;
    int m_stopAt = -1;
    bool m_halt = false;
    bool m_inLoop = false;
    pid_t m_loopTid = 0;
};

using testsupport::ThreadName;

class ThreadTest : public ::testing::Test {
protected:
    testsupport::LogCapture m_log;
    CountingThread m_thread;
};

TEST_F(ThreadTest, LoopRunsUntilStopAndStopReturnsAfterItEnded)
{
    ASSERT_EQ(m_thread.Start("counting", 0), 0);
    EXPECT_TRUE(m_thread.IsRunning());
    m_thread.Allow(3);
    ASSERT_TRUE(m_thread.WaitForRounds(3));
    m_thread.Halt();
    EXPECT_FALSE(m_thread.IsRunning());
    EXPECT_FALSE(m_thread.InLoop());
    EXPECT_EQ(m_thread.Rounds(), 3);
    EXPECT_EQ(m_thread.GetTid(), 0);
}

TEST_F(ThreadTest, NameIsCutToFifteenCharactersAndPriorityIsRecorded)
{
    ASSERT_EQ(m_thread.Start("qir schedule ctrler", 6), 0);
    pid_t tid = m_thread.GetTid();
    ASSERT_NE(tid, 0);
    EXPECT_EQ(ThreadName(tid), "qir schedule ct");
    EXPECT_EQ(m_thread.GetPriority(), 6);
    m_thread.Allow(1);
    ASSERT_TRUE(m_thread.WaitForRounds(1));
    EXPECT_EQ(m_thread.LoopTid(), tid);
}

// Whether this process may lower a thread's nice value below `nice`: a
// scratch thread tries it on itself.
bool MayLowerNiceBelow(int nice)
{
    bool lowered = false;
    std::thread probe([&lowered, nice] {
        lowered = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice - 1) == 0;
    });
    probe.join();
    return lowered;
}

// The wished priority is the nice value the thread runs at. Raising it is
// always allowed; lowering it below the inherited one needs the right to,
// and without it the thread keeps the inherited value. So a suite run under
// `nice` still sees each wish applied or refused as it must be.
TEST_F(ThreadTest, PriorityIsTheThreadsNiceValue)
{
    const int inherited = getpriority(PRIO_PROCESS, 0);
    if (inherited >= 19) {
        GTEST_SKIP() << "running at nice " << inherited << ": no priority a thread could be given shows";
    }
    const bool mayLower = MayLowerNiceBelow(inherited);
    for (int wish : {6, 19}) {
        SCOPED_TRACE("priority " + std::to_string(wish) + " under nice " + std::to_string(inherited));
        CountingThread thread;
        ASSERT_EQ(thread.Start("counting", wish), 0);
        const pid_t tid = thread.GetTid();
        ASSERT_NE(tid, 0);
        const int expected = wish >= inherited || mayLower ? wish : inherited;
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), expected);
        thread.Halt();
    }
}

TEST_F(ThreadTest, StartTwiceIsRefusedAndStartAfterStopRunsAgain)
{
    ASSERT_EQ(m_thread.Start("counting", 0), 0);
    EXPECT_EQ(m_thread.Start("counting", 0), -1);
    m_thread.Allow(1);
    ASSERT_TRUE(m_thread.WaitForRounds(1));
    m_thread.Halt();

    m_thread.Rearm();
    ASSERT_EQ(m_thread.Start("counting", 0), 0);
    m_thread.Allow(1);
    ASSERT_TRUE(m_thread.WaitForRounds(2));
    m_thread.Halt();
    EXPECT_EQ(m_thread.Rounds(), 2);
}

TEST_F(ThreadTest, LoopThatEndsOnItsOwnCanBeStartedAgain)
{
    m_thread.SetLastRound(1);
    ASSERT_EQ(m_thread.Start("counting", 0), 0);
    m_thread.Allow(1);
    ASSERT_TRUE(m_thread.WaitForRounds(1));
    m_thread.Stop();
    EXPECT_FALSE(m_thread.IsRunning());
    ASSERT_EQ(m_thread.Start("counting", 0), 0);
    m_thread.Allow(1);
    ASSERT_TRUE(m_thread.WaitForRounds(2));
}

TEST_F(ThreadTest, StopFromInsideTheLoopEndsItWithoutDeadlock)
{
    m_thread.StopFromInsideAt(2);
    ASSERT_EQ(m_thread.Start("counting", 0), 0);
    m_thread.Allow(5);
    ASSERT_TRUE(m_thread.WaitForRounds(2));
    // Stop from outside joins the loop that was asked to end from inside.
    m_thread.Stop();
    EXPECT_FALSE(m_thread.IsRunning());
    EXPECT_EQ(m_thread.Rounds(), 2);
}

TEST_F(ThreadTest, StopWithoutStartIsHarmless)
{
    m_thread.Stop();
    EXPECT_FALSE(m_thread.IsRunning());
    EXPECT_EQ(m_thread.GetTid(), 0);
}

// Deletes itself in its first round and asks for more rounds: the loop must
// end without calling into the freed object again.
class SelfDeletingThread : public Ips::Thread {
public:
    struct Seen {
        std::mutex mutex;
        std::condition_variable cond;
        pid_t tid = 0;
        int rounds = 0;
    };
    explicit SelfDeletingThread(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}

protected:
    bool ThreadLoop() override
    {
        std::shared_ptr<Seen> seen = m_seen;
        delete this;
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->tid = static_cast<pid_t>(syscall(SYS_gettid));
        ++seen->rounds;
        seen->cond.notify_all();
        return true;
    }

private:
    std::shared_ptr<Seen> m_seen;
};

bool WaitUntilGone(pid_t tid)
{
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (!ThreadName(tid).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(ThreadOwnLoopTest, DestroyedFromItsOwnLoopEndsTheLoopWithoutTouchingIt)
{
    testsupport::LogCapture log;
    auto seen = std::make_shared<SelfDeletingThread::Seen>();
    auto *thread = new SelfDeletingThread(seen);
    ASSERT_EQ(thread->Start("self deleting", 0), 0);
    pid_t tid = 0;
    {
        std::unique_lock<std::mutex> lock(seen->mutex);
        ASSERT_TRUE(seen->cond.wait_for(lock, DEADLINE, [&] { return seen->rounds > 0; }));
        tid = seen->tid;
    }
    ASSERT_TRUE(WaitUntilGone(tid));
    std::lock_guard<std::mutex> lock(seen->mutex);
    EXPECT_EQ(seen->rounds, 1);
    EXPECT_EQ(log.Count(platform::LOG_ERROR, "thread destroyed from its own loop"), 1u);
}

// A thread that the system cannot create fails Start and leaves the object
// as it was, ready for another start.
TEST_F(ThreadTest, ThreadThatCannotBeCreatedFailsStart)
{
    {
        testsupport::ScopedFaultEnv faults;
        faults->SetThreadRefusal([](const std::string &name) { return name == "refused" ? EAGAIN : 0; });
        EXPECT_EQ(m_thread.Start("refused", 0), -1);
    }
    EXPECT_FALSE(m_thread.IsRunning());
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "fail to create thread refused, error " + std::to_string(EAGAIN)));
    ASSERT_EQ(m_thread.Start("counting", 0), 0);
    m_thread.Allow(1);
    ASSERT_TRUE(m_thread.WaitForRounds(1));
}

}  // namespace
