#pragma once

// The commands both front ends build alike.

#include <cstdint>
#include <memory>

#include "common/IQIRCommand.h"
#include "platform/Log.h"

class FrontEndCommand {
public:
    // Steady-clock time in nanoseconds, the time stamp of trigger and abort
    // commands.
    static uint64_t SteadyNowNs();
    // A capture trigger of the highest queue class, without native handle.
    static std::shared_ptr<TrigProcCommand> MakeTrigProc(uint64_t requestId, bool thermalEscape);

    FrontEndCommand() = delete;
};

// Declares `var` as the front end's controller; while start-up has not given
// it one, logs the guard line and returns from the operation.
#define IPS_FRONT_END_SCHEDULER(var)                    \
    std::shared_ptr<IScheduleCtrler> var = Scheduler(); \
    if (var == nullptr) {                               \
        IPS_GUARD_LOG("m_scheduleCtrler == nullptr");   \
        return;                                         \
    }
