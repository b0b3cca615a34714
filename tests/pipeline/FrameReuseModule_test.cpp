/*
 * Checks how FrameReuseModule counts buffer references, finds a buffer id by its metaInfo and
 * keeps a history frame for a limited time. The fixture neither creates nor resets the module, so
 * the tests use separate buffer ids and separate keys for their frames. Tests that raise a count
 * bring it back to 0, because the lock entry count read through the peer covers the module as a
 * whole and not one id. Return values and captured log lines show the rest, and the removal of a
 * history frame has to be awaited because it happens later, outside the saving call.
 */
#include "image_enhance/FrameReuseModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/FrameReuseModulePeer.h"
#include "tests/support/LogCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

class FrameReuseModuleTest : public ::testing::Test {
protected:
    FrameReuseModule &Module() { return FrameReuseModule::GetInstance(); }
    testsupport::LogCapture m_log;
};

// InitReference needs no SaveBufferId first: it creates the count at 1 and raises it from there.
// Reaching 0 erases the entry instead of keeping a zero, which the return value alone could not
// show.
TEST_F(FrameReuseModuleTest, ReferenceCountsOfAnUnregisteredBuffer)
{
    const uint64_t id = 1001;
    EXPECT_EQ(Module().InitReference(id), 1);
    EXPECT_EQ(Module().InitReference(id), 2);
    EXPECT_EQ(Module().ReduceReference(id), 1);
    EXPECT_TRUE(FrameReuseModulePeer::HasReference(Module(), id));
    EXPECT_EQ(Module().ReduceReference(id), 0);
    EXPECT_FALSE(FrameReuseModulePeer::HasReference(Module(), id));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "InitReference success, bufferId = 1001, count = 2"));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "do ReduceReference success, bufferId = 1001, count = 0"));
    // The lock entries made on the way are gone with their last user.
    EXPECT_EQ(FrameReuseModulePeer::BufferLockCount(Module()), 0u);
}

TEST_F(FrameReuseModuleTest, SaveBufferIdResetsTheCount)
{
    const uint64_t id = 1002;
    // Three references make the reset visible: if registering kept the count, the next
    // InitReference would return 4 and not 1.
    for (int i = 0; i < 3; ++i) {
        Module().InitReference(id);
    }
    ASSERT_TRUE(Module().SaveBufferId("meta-1002", id));
    EXPECT_EQ(Module().GetBufferId("meta-1002"), id);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "GetBufferId success bufferId = 1002, metaInfo[meta-1002]"));
    // Registered with 0: the next reference is the first.
    EXPECT_EQ(Module().InitReference(id), 1);
    EXPECT_EQ(Module().AddReference(id), 2);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "add File Reference success, bufferId = 1002, count = 2"));
    EXPECT_EQ(Module().ReduceReference(id), 1);
    EXPECT_EQ(Module().ReduceReference(id), 0);
}

TEST_F(FrameReuseModuleTest, RefusedAndUnknownInputs)
{
    // AddReference never creates an entry, unlike InitReference; for an unknown id it logs an
    // error and returns 0. The HasReference check below proves that neither this call nor the
    // reduction left one behind.
    EXPECT_EQ(Module().AddReference(1003), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "addReference failed, bufferId[1003] unexists "));
    EXPECT_EQ(Module().ReduceReference(1003), 0);
    EXPECT_FALSE(FrameReuseModulePeer::HasReference(Module(), 1003));

    EXPECT_EQ(Module().InitReference(0), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "InitReference failed"));
    EXPECT_FALSE(Module().SaveBufferId("meta", 0));
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "save failed, metaInfo = meta, bufferId = 0"));
    EXPECT_FALSE(Module().SaveBufferId("", 7));
    // Since SaveBufferId refuses id 0, a 0 from the lookup can only mean that the key is unknown.
    EXPECT_EQ(Module().GetBufferId("never registered"), 0u);

    EXPECT_FALSE(Module().SaveFrameForTnr("", std::make_shared<yx::YxaIppFrame>()));
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "save Frame failed, metaInfo is empty"));
    EXPECT_EQ(Module().GetFrameByMeta("no frame"), nullptr);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "metaInfo = no frame, historyFrame exists = 0"));
}

TEST_F(FrameReuseModuleTest, HistoryFrameIsDroppedAfterItsKeepTime)
{
    auto frame = std::make_shared<yx::YxaIppFrame>();
    // Taken before the save, so both measured ages are upper bounds of the frame's real age. That
    // makes the check for "still present" the stricter one.
    const Clock::time_point saved = Clock::now();
    ASSERT_TRUE(Module().SaveFrameForTnr("tnr-1", frame));
    EXPECT_EQ(Module().GetFrameByMeta("tnr-1"), frame);
    const Clock::duration checkedAfter = Clock::now() - saved;
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "saveFrameForTnr success, metaInfo = tnr-1, frame exists = 1"));

    const Clock::time_point deadline = saved + std::chrono::seconds(10);
    // Polls because the removal runs on its own time; the deadline only keeps the loop from
    // running forever if the frame stays.
    while (Module().GetFrameByMeta("tnr-1") != nullptr && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Clock::duration gone = Clock::now() - saved;
    EXPECT_EQ(Module().GetFrameByMeta("tnr-1"), nullptr);
    // Present right after saving (well within the keep time), gone no
    // earlier than the keep time.
    EXPECT_LT(checkedAfter, std::chrono::milliseconds(600));
    EXPECT_GE(gone, std::chrono::milliseconds(600));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "end deleteFrame metaInfo = tnr-1"));
}

TEST_F(FrameReuseModuleTest, ReplacedFrameGoesWithTheFirstRemovalAndDeleteFrameDropsAtOnce)
{
    auto first = std::make_shared<yx::YxaIppFrame>();
    auto second = std::make_shared<yx::YxaIppFrame>();
    // Saving again under the same key replaces the frame but does not cancel the removal already
    // queued for the first one.
    ASSERT_TRUE(Module().SaveFrameForTnr("tnr-2", first));
    ASSERT_TRUE(Module().SaveFrameForTnr("tnr-2", second));
    EXPECT_EQ(Module().GetFrameByMeta("tnr-2"), second);
    // The earlier removal task removes whatever the key then holds.
    EXPECT_TRUE(m_log.WaitFor("end deleteFrame metaInfo = tnr-2"));
    EXPECT_EQ(Module().GetFrameByMeta("tnr-2"), nullptr);

    ASSERT_TRUE(Module().SaveFrameForTnr("tnr-3", first));
    // DeleteFrame has taken effect when it returns, so the lookup needs no wait.
    Module().DeleteFrame("tnr-3");
    EXPECT_EQ(Module().GetFrameByMeta("tnr-3"), nullptr);
}

TEST_F(FrameReuseModuleTest, ConcurrentReferenceChangesOnOneBuffer)
{
    const uint64_t id = 1004;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    // Joins all threads before it returns, so the locals that the work captures by reference
    // outlive them and the checks that follow see a settled count.
    auto runAll = [](const std::function<void()> &work) {
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back(work);
        }
        for (auto &thread : threads) {
            thread.join();
        }
    };
    runAll([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            Module().InitReference(id);
        }
    });
    // 8 threads with 200 rounds give 1600 references and this call makes 1601; a lost update would
    // show as a smaller number.
    EXPECT_EQ(Module().AddReference(id), THREADS * ROUNDS + 1);
    // Reductions race with additions of other threads; each pair cancels.
    runAll([&] {
        // A round takes off one reference in total, so 1600 rounds bring 1601 down to 1. The extra
        // reference keeps the count above 0 throughout; at 0 the entry would be erased and a
        // racing AddReference would be refused, which would spoil the sum.
        for (int i = 0; i < ROUNDS; ++i) {
            Module().ReduceReference(id);
            Module().AddReference(id);
            Module().ReduceReference(id);
        }
    });
    EXPECT_EQ(Module().ReduceReference(id), 0);
    EXPECT_FALSE(FrameReuseModulePeer::HasReference(Module(), id));
    EXPECT_EQ(FrameReuseModulePeer::BufferLockCount(Module()), 0u);
}

}  // namespace
