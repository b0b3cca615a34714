#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Seam over time(): the calendar clock that the expiry of stored requests is
// judged by, so that the rule can be driven with a given time instead of the
// real one.
class CalendarClock {
public:
    // Seconds since the epoch.
    using NowFunc = std::function<int64_t()>;

    static int64_t Now();

    // Test hook: every later Now goes to `func` instead of time(); an empty
    // function restores time().
    static void SetOverride(NowFunc func);
    static void ClearOverride() { SetOverride(nullptr); }
};

}  // namespace platform
