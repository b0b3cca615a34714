#include "service/FrontEndScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/RecordingScheduleCtrler.h"
#include "tests/support/Watchdog.h"

namespace {

using testsupport::RecordingScheduleCtrler;

// A controller whose shutdown sends one last message back through the front
// end, which asks the holder for its controller.
class CallingBackCtrler : public RecordingScheduleCtrler {
public:
    explicit CallingBackCtrler(FrontEndScheduler &holder) : m_holder(holder) {}
    ~CallingBackCtrler() override { (void)m_holder.Get(); }

private:
    FrontEndScheduler &m_holder;
};

TEST(FrontEndSchedulerTest, ReplacedControllerShutsDownOutsideTheLock)
{
    FrontEndScheduler holder;
    holder.Reset(std::make_shared<CallingBackCtrler>(holder));
    auto next = std::make_shared<RecordingScheduleCtrler>();
    {
        testsupport::Watchdog watchdog("the release of a replaced controller", std::chrono::seconds(10));
        holder.Reset(next);
        EXPECT_EQ(holder.Get(), next);
        holder.Reset(std::make_shared<CallingBackCtrler>(holder));
        holder.Reset(nullptr);
    }
    EXPECT_EQ(holder.Get(), nullptr);
}

TEST(FrontEndSchedulerTest, ReportsCountAsHookedOnlyToTheControllerHeldNow)
{
    FrontEndScheduler holder;
    auto first = std::make_shared<RecordingScheduleCtrler>();
    auto second = std::make_shared<RecordingScheduleCtrler>();
    holder.Reset(first);
    EXPECT_FALSE(holder.ReportsHooked());
    holder.MarkReportsHooked(first);
    EXPECT_TRUE(holder.ReportsHooked());
    // A hand-over leaves the reports with the controller that went.
    holder.Reset(second);
    EXPECT_FALSE(holder.ReportsHooked());
    // A hook that finishes after the hand-over was for the old controller.
    holder.MarkReportsHooked(first);
    EXPECT_FALSE(holder.ReportsHooked());
    holder.MarkReportsHooked(second);
    EXPECT_TRUE(holder.ReportsHooked());
}

}  // namespace
