#pragma once

// The schedule controller a front end works through, and what both front
// ends do with it alike. Start-up hands a controller over and shutdown takes
// it back while the host's calls and the executor's messages may be using it,
// so it is held under a lock of its own; every operation works with a copy
// taken from Get().

#include <cstdint>
#include <memory>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

class IScheduleCtrler;

class FrontEndScheduler {
public:
    FrontEndScheduler() = default;
    FrontEndScheduler(const FrontEndScheduler &) = delete;
    FrontEndScheduler &operator=(const FrontEndScheduler &) = delete;

    // Holds `next` (empty: none) from now on. The controller held before is
    // released after the lock is dropped: it may shut down then, and its last
    // messages come back through the front end.
    void Reset(std::shared_ptr<IScheduleCtrler> next) EXCLUDES(m_mutex);
    std::shared_ptr<IScheduleCtrler> Get() EXCLUDES(m_mutex);

    // Whether the storage and thermal reports were hooked to the controller
    // held now; Reset clears it.
    bool ReportsHooked() EXCLUDES(m_mutex);
    // Notes that the reports are hooked to `ctrler`, if it is still the one held.
    void MarkReportsHooked(const std::shared_ptr<IScheduleCtrler> &ctrler) EXCLUDES(m_mutex);

    // Schedules the removal of stored capture `requestId`; the guard line
    // when no controller is held or it refuses the command.
    void RemoveCapture(uint64_t requestId) EXCLUDES(m_mutex);

private:
    platform::Mutex m_mutex;
    std::shared_ptr<IScheduleCtrler> m_ctrler GUARDED_BY(m_mutex);
    bool m_reportsHooked GUARDED_BY(m_mutex) = false;
};
