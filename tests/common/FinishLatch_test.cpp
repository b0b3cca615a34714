/*
 * Checks a one-shot latch on a single thread and then across several. In the threaded test the
 * waiters publish their thread ids, the test polls until all of them are asleep, and only then
 * does it call Finish() and count how many return. The mutex and condition variable in the shared
 * block guard the ids and the count, while the latch itself is used outside that mutex. Both waits
 * of that test have a deadline, so a latch that wakes nobody ends in a failed expectation and not
 * in a hang.
 */
#include "common/FinishLatch.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/ProcessThreads.h"

namespace {

constexpr auto DEADLINE = std::chrono::seconds(10);

TEST(FinishLatchTest, OnlyTheFirstFinishCountsAndWaitThenReturnsAtOnce)
{
    yx::FinishLatch latch;
    EXPECT_FALSE(latch.IsFinished());
    EXPECT_TRUE(latch.Finish());
    EXPECT_FALSE(latch.Finish());
    EXPECT_TRUE(latch.IsFinished());
    // Nobody else could release this thread, so a Wait() that ignored an earlier Finish() would
    // hang here.
    latch.Wait();
}

// The waiters are asleep inside Wait() before Finish() comes, so a latch
// that sets its flag without waking anybody keeps them there.
TEST(FinishLatchTest, FinishReleasesEveryWaiter)
{
    constexpr int WAITERS = 4;
    // Shared with the waiters: when the latch fails to wake them they are
    // left behind, still holding it.
    struct Shared {
        yx::FinishLatch latch;
        std::mutex mutex;
        std::condition_variable cond;
        std::vector<pid_t> tids;
        int returned = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::vector<std::thread> waiters;
    for (int i = 0; i < WAITERS; ++i) {
        waiters.emplace_back([shared] {
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->tids.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
                shared->cond.notify_all();
            }
            // The lock is given up before this call; a waiter asleep with it held would keep the
            // others from adding their ids.
            shared->latch.Wait();
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->returned;
            shared->cond.notify_all();
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    bool asleep = false;
    while (!asleep && std::chrono::steady_clock::now() < deadline) {
        std::vector<pid_t> tids;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->cond.wait_until(lock, deadline, [&] { return shared->tids.size() == WAITERS; });
            tids = shared->tids;
        }
        // A full list is not enough, because a waiter adds its id before it enters Wait(). 'S' is
        // the kernel's letter for a sleeping thread.
        asleep = tids.size() == WAITERS && std::all_of(tids.begin(), tids.end(), [](pid_t tid) {
                     return testsupport::ThreadState(tid) == 'S';
                 });
        if (!asleep) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(asleep) << "the waiters were not all asleep in Wait() within the deadline";
    EXPECT_FALSE(shared->latch.IsFinished());

    EXPECT_TRUE(shared->latch.Finish());
    bool released = false;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        released = shared->cond.wait_until(lock, std::chrono::steady_clock::now() + DEADLINE,
                                           [&] { return shared->returned == WAITERS; });
    }
    EXPECT_TRUE(released) << "waiters still in Wait() after Finish(): " << WAITERS - shared->returned;
    for (auto &waiter : waiters) {
        // Joining a stuck waiter would never return, and destroying a joinable thread ends the
        // process, so a failed run detaches them.
        if (released) {
            waiter.join();
        } else {
            waiter.detach();
        }
    }
}

}  // namespace
