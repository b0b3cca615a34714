// The finished hand-shake as every task wrapper of the system has it: the
// message queue handlers, the thread-manager tasks and (through the same
// latch) the executor's waiting callers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "executor/GeneralTaskHandler.h"
#include "host/GeneralMsgHandler.h"
#include "platform/Mutex.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr auto GENEROUS = std::chrono::seconds(10);
constexpr int WAITERS = 3;

// The scheduler state of a thread of this process ('R' running, 'S'
// sleeping), '?' once it has ended.
char ThreadState(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return '?';
    }
    char buffer[512] = {};
    ssize_t length = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (length <= 0) {
        return '?';
    }
    std::string stat(buffer, static_cast<size_t>(length));
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// Counts the waiters that came back. Waiters that never return are left
// behind (detached), so that a hanging hand-shake fails the test instead of
// hanging it; they hold what they use.
struct Released {
    platform::Mutex mutex;
    platform::CondVar cond;
    int count GUARDED_BY(mutex) = 0;
    std::vector<pid_t> waiting GUARDED_BY(mutex);

    void AddWaiting(pid_t tid)
    {
        platform::MutexLock lock(mutex);
        waiting.push_back(tid);
        cond.NotifyAll();
    }
    // Returns once no waiter runs any more: each sleeps in its wait (nothing
    // else blocks it) or has already come back, so that the run finds every
    // waiter that still waits asleep.
    void WaitAllAsleep(size_t expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        std::vector<pid_t> tids;
        {
            platform::MutexLock lock(mutex);
            while (waiting.size() < expected && cond.WaitUntil(lock, deadline)) {
            }
            tids = waiting;
        }
        for (pid_t tid : tids) {
            while (ThreadState(tid) == 'R' && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
    }

    void Add()
    {
        platform::MutexLock lock(mutex);
        ++count;
        cond.NotifyAll();
    }
    int WaitFor(int expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        platform::MutexLock lock(mutex);
        while (count < expected && cond.WaitUntil(lock, deadline)) {
        }
        return count;
    }
};

// One task wrapper: the waiting call and the run of the wrapper.
struct Wrapper {
    std::function<void()> wait;
    std::function<void()> run;
};

struct Case {
    const char *name;
    std::function<Wrapper(std::function<void()> task)> make;
};

const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases = {
        {"GeneralMsgHandler",
         [](std::function<void()> task) {
             auto handler = std::make_shared<Ips::GeneralMsgHandler>(std::move(task), std::string());
             return Wrapper{[handler] { handler->Wait(); }, [handler] { handler->HandleMsg(Ips::Msg{}); }};
         }},
        {"GeneralTaskHandler",
         [](std::function<void()> task) {
             auto handler = std::make_shared<GeneralTaskHandler>(std::move(task), std::string());
             return Wrapper{[handler] { handler->Wait(); }, [handler] { handler->HandleTask(); }};
         }},
    };
    return cases;
}

int RunWithWaiters(const Wrapper &wrapper)
{
    auto released = std::make_shared<Released>();
    std::vector<std::thread> waiters;
    for (int i = 0; i < WAITERS; ++i) {
        std::thread([wrapper, released] {
            released->AddWaiting(static_cast<pid_t>(syscall(SYS_gettid)));
            wrapper.wait();
            released->Add();
        }).detach();
    }
    released->WaitAllAsleep(WAITERS);
    wrapper.run();
    return released->WaitFor(WAITERS);
}

TEST(FinishedHandShakeTest, EveryWaiterIsReleasedAfterTheRun)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        EXPECT_EQ(RunWithWaiters(c.make([&runs] { ++runs; })), WAITERS);
        EXPECT_EQ(runs, 1);
    }
}

// A wrapper without a function cannot run it, but whoever waits for it must
// still come back.
TEST(FinishedHandShakeTest, EmptyTaskStillReleasesEveryWaiter)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        EXPECT_EQ(RunWithWaiters(c.make(nullptr)), WAITERS);
        EXPECT_FALSE(log.Lines().empty()) << "the missing function is logged";
    }
}

TEST(FinishedHandShakeTest, WaitAfterTheRunReturnsAtOnce)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        Wrapper wrapper = c.make([] {});
        wrapper.run();
        wrapper.run();
        EXPECT_EQ(RunWithWaiters(Wrapper{wrapper.wait, [] {}}), WAITERS);
    }
}

}  // namespace
