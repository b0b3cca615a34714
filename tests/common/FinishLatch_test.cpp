#include "common/FinishLatch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(FinishLatchTest, OnlyTheFirstFinishCountsAndWaitThenReturnsAtOnce)
{
    yx::FinishLatch latch;
    EXPECT_FALSE(latch.IsFinished());
    EXPECT_TRUE(latch.Finish());
    EXPECT_FALSE(latch.Finish());
    EXPECT_TRUE(latch.IsFinished());
    latch.Wait();
}

TEST(FinishLatchTest, FinishReleasesEveryWaiter)
{
    yx::FinishLatch latch;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&latch] { latch.Wait(); });
    }
    EXPECT_TRUE(latch.Finish());
    for (auto &waiter : waiters) {
        waiter.join();
    }
}

}  // namespace
