#include "pipeline/ProductionThread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/pipeline/ScriptedGenerator.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ThreadRefusal.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FrameItems;
using testsupport::RetStatus;

constexpr int32_t DEVICE = 7;
constexpr auto LONG_WAIT = 10s;

// A scripted run that notes the thread it produced on.
class TidGenerator : public testsupport::ScriptedGenerator {
public:
    explicit TidGenerator(size_t frames) : ScriptedGenerator(1, DEVICE, FrameItems(DEVICE, frames)) {}
    int32_t OnStart() override
    {
        m_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
        return 0;
    }
    pid_t Tid() const { return m_tid.load(); }

private:
    std::atomic<pid_t> m_tid{0};
};

// Takes every item until a terminal status; the number of items.
size_t Drain(IIpsRequestGenerator &generator)
{
    size_t items = 0;
    RetStatus status = RetStatus::OK;
    while (status == RetStatus::OK && items < 100) {
        status = generator.GetData().first;
        ++items;
    }
    EXPECT_EQ(status, RetStatus::FINISHED);
    return items;
}

size_t ProductionThreads()
{
    const std::vector<std::string> names = testsupport::ThreadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), ProductionThread::THREAD_NAME));
}

// The thread of one run is parked for the next: the next run neither asks the
// thread seam (which refuses here) nor waits for a thread to be made.
TEST(ProductionThreadTest, ConsecutiveRunsShareOneParkedThread)
{
    ProductionThread::EndParked();
    pid_t first = 0;
    {
        TidGenerator generator(3);
        ASSERT_EQ(generator.Start(), 0);
        EXPECT_EQ(Drain(generator), 3u);
        ASSERT_EQ(generator.Stop(), 0);
        first = generator.Tid();
    }
    ASSERT_NE(first, 0);
    EXPECT_EQ(testsupport::ThreadName(first), ProductionThread::THREAD_NAME) << "the parked thread has ended";
    testsupport::ThreadRefusal refusal(ProductionThread::THREAD_NAME);
    TidGenerator generator(4);
    ASSERT_EQ(generator.Start(), 0) << "the second run asked the seam for a new thread";
    EXPECT_EQ(Drain(generator), 4u);
    ASSERT_EQ(generator.Stop(), 0);
    EXPECT_EQ(generator.Tid(), first);
    EXPECT_EQ(refusal.Refused(), 0u);
}

// Runs at the same time get a thread each; once they have stopped one
// thread stays parked and every other one has been joined, and the parked
// one ends on request.
TEST(ProductionThreadTest, OnlyOneThreadOutlivesOverlappingRuns)
{
    ProductionThread::EndParked();
    ASSERT_EQ(ProductionThreads(), 0u);
    {
        TidGenerator first(6);
        TidGenerator second(6);
        // Both producers block on their full queues, so both threads are busy.
        ASSERT_EQ(first.Start(), 0);
        ASSERT_EQ(second.Start(), 0);
        ASSERT_TRUE(first.WaitProduced(IpsRequestGeneratorBase::READ_AHEAD + 1, LONG_WAIT));
        ASSERT_TRUE(second.WaitProduced(IpsRequestGeneratorBase::READ_AHEAD + 1, LONG_WAIT));
        EXPECT_NE(first.Tid(), second.Tid());
        EXPECT_EQ(ProductionThreads(), 2u);
        EXPECT_EQ(Drain(first), 6u);
        EXPECT_EQ(first.Stop(), 0);
        // The second run stops with its producer still blocked.
        EXPECT_EQ(second.Stop(), 0);
        EXPECT_EQ(second.GetData().first, RetStatus::STOPPED);
    }
    EXPECT_EQ(ProductionThreads(), 1u);
    ProductionThread::EndParked();
    EXPECT_EQ(ProductionThreads(), 0u);
}

}  // namespace
