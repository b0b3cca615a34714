/*
 * Builds the trigger command and the time stamp shared by the front ends.
 */
#include "service/FrontEndCommand.h"

#include <chrono>

uint64_t FrontEndCommand::SteadyNowNs()
{
    // A steady clock does not jump when the wall clock is set, so stamps taken in one run stay
    // comparable.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::shared_ptr<TrigProcCommand> FrontEndCommand::MakeTrigProc(uint64_t requestId, bool thermalEscape)
{
    auto command =
        std::make_shared<TrigProcCommand>(requestId, SteadyNowNs(), JobQueueType::HIGHEST, QIRReqType::CAP, nullptr);
    command->m_thermalEscape = thermalEscape;
    return command;
}
