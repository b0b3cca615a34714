#include "pipeline/IpsRequestGeneratorBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "tests/pipeline/ScriptedGenerator.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FrameItem;
using testsupport::FrameItems;
using testsupport::RetStatus;
using testsupport::ScriptedGenerator;

constexpr int32_t DEVICE = 7;
constexpr size_t READ_AHEAD = IpsRequestGeneratorBase::READ_AHEAD;
constexpr auto LONG_WAIT = 10s;
// How long a producer that is not bounded would need to run past the bound.
constexpr auto OVERRUN_WAIT = 200ms;

// The producer has made READ_AHEAD items and one more that waits for room.
void FillReadAhead(ScriptedGenerator &generator)
{
    ASSERT_EQ(generator.Start(), 0);
    ASSERT_TRUE(generator.WaitProduced(READ_AHEAD + 1, LONG_WAIT)) << "producer never filled the queue";
}

TEST(IpsRequestGeneratorBaseTest, ProducerWaitsForTheConsumerAtTheReadAheadBound)
{
    ScriptedGenerator generator(1, DEVICE, FrameItems(DEVICE, 12));
    FillReadAhead(generator);
    EXPECT_FALSE(generator.WaitProduced(READ_AHEAD + 2, OVERRUN_WAIT)) << "producer ran past the bound";
    // Each item taken lets exactly one more be made.
    for (size_t taken = 1; taken <= 3; ++taken) {
        ASSERT_EQ(generator.GetData().first, RetStatus::OK);
        EXPECT_TRUE(generator.WaitProduced(READ_AHEAD + 1 + taken, LONG_WAIT)) << taken;
    }
    EXPECT_FALSE(generator.WaitProduced(READ_AHEAD + 5, OVERRUN_WAIT)) << "producer ran past the bound";
    // The rest of the run still arrives whole and in order.
    size_t items = 3;
    RetStatus status = RetStatus::OK;
    while (status == RetStatus::OK && items < 20) {
        status = generator.GetData().first;
        ++items;
    }
    EXPECT_EQ(status, RetStatus::FINISHED);
    EXPECT_EQ(items, 12u);
    EXPECT_EQ(generator.Stop(), 0);
}

struct FullQueueEnding {
    const char *name;
    // Items after the bound: OK frames, or a failure at READ_AHEAD.
    bool failAtBound;
    // Ends the run on the consumer's side; returns the status GetData gives after it.
    std::function<RetStatus(ScriptedGenerator &)> end;
    RetStatus expected;
};

TEST(IpsRequestGeneratorBaseTest, EveryEndingReachesAProducerBlockedOnAFullQueue)
{
    const std::vector<FullQueueEnding> cases = {
        {"Stop wakes the blocked producer", false,
         [](ScriptedGenerator &generator) {
             EXPECT_EQ(generator.Stop(), 0);
             return generator.GetData().first;
         },
         RetStatus::STOPPED},
        {"a failure replaces the full queue", true,
         [](ScriptedGenerator &generator) {
             // The failure is in the queue once production has ended.
             EXPECT_TRUE(generator.WaitOnStop(LONG_WAIT)) << "production never ended";
             const RetStatus first = generator.GetData().first;
             EXPECT_EQ(generator.GetData().first, first) << "terminal status not repeated";
             EXPECT_EQ(generator.Stop(), 0);
             return first;
         },
         RetStatus::FAILED},
    };
    for (const FullQueueEnding &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IIpsRequestGenerator::Item> items = FrameItems(DEVICE, 8);
        if (c.failAtBound) {
            items[READ_AHEAD] = {RetStatus::FAILED, IIpsRequestGenerator::DataCollection()};
        }
        auto generator = std::make_shared<ScriptedGenerator>(1, DEVICE, items);
        FillReadAhead(*generator);
        // Off the test's thread, so that a consumer that never wakes fails the deadline.
        std::future<RetStatus> ended = std::async(std::launch::async, [&c, generator]() { return c.end(*generator); });
        ASSERT_EQ(ended.wait_for(LONG_WAIT), std::future_status::ready) << "the ending never came through";
        EXPECT_EQ(ended.get(), c.expected);
    }
}

TEST(IpsRequestGeneratorBaseTest, DestroyingTheGeneratorEndsABlockedProducer)
{
    auto generator = std::make_unique<ScriptedGenerator>(1, DEVICE, FrameItems(DEVICE, 8));
    FillReadAhead(*generator);
    std::future<void> destroyed = std::async(std::launch::async, [&generator]() { generator.reset(); });
    EXPECT_EQ(destroyed.wait_for(LONG_WAIT), std::future_status::ready) << "destructor never joined the producer";
}

}  // namespace
