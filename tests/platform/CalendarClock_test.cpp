/*
 * Steers the process-wide calendar clock with an override, then clears it and expects the system
 * time again, which must lie between two readings of std::time.
 */
#include "platform/CalendarClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(CalendarClockTest, OverrideSteersTheClockUntilCleared)
{
    platform::CalendarClock::SetOverride([]() { return int64_t{100000}; });
    EXPECT_EQ(platform::CalendarClock::Now(), 100000);
    platform::CalendarClock::ClearOverride();
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = platform::CalendarClock::Now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace
