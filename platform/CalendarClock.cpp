/*
 * Answers the current time from an override when one is set, else from time(). The slot is
 * allocated once and never freed, so calls during process exit still find it.
 */
#include "platform/CalendarClock.h"

#include <ctime>
#include <utility>

#include "platform/OverrideSlot.h"

namespace platform {

namespace {

OverrideSlot<CalendarClock::NowFunc> &Slot()
{
    static auto *slot = new OverrideSlot<CalendarClock::NowFunc>();
    return *slot;
}

}  // namespace

int64_t CalendarClock::Now()
{
    NowFunc func = Slot().Get();
    if (func) {
        return func();
    }
    return static_cast<int64_t>(std::time(nullptr));
}

void CalendarClock::SetOverride(NowFunc func)
{
    Slot().Set(std::move(func));
}

}  // namespace platform
