/*
 * Turns a remove-all command into one ready job and returns it straight away, leaving the job
 * queues untouched. A command of another type gives an empty list, which the scheduling pass logs
 * and skips.
 */
#include "scheduler/RemoveAllRequestsStrategy.h"

#include <cstdint>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "platform/Log.h"

namespace {
// Initialising this constant is what registers the strategy; its value is never read.
[[maybe_unused]] const int g_registered =
    GenericFactory<IScheduleStrategy>::GetInstance().RegisterCreateFunc<RemoveAllRequestsStrategy>(
        "RemoveAllRequestsStrategy");

// A remove-all concerns no single request.
constexpr uint64_t REMOVE_ALL_UUID = UINT64_MAX;
}  // namespace

std::vector<ExecuteCmdInfo> RemoveAllRequestsStrategy::DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                                         const JobQueueMap & /* jobQueues */)
{
    if (NarrowCommand<RemoveAllRequestsCommand>(command) == nullptr) {
        // The command itself may be null here, so each field is read only after a check.
        IPS_LOGE("cmd type is not RemoveAllRequestsCommand Command(%{public}u, %{public}u)",
                 command != nullptr ? command->m_schedulerType : QIRSchedulerType::INVALID,
                 command != nullptr ? command->m_executeType : QIRExecuteType::INVALID);
        return {};
    }
    ExecuteCmdInfo info;
    info.uuid = REMOVE_ALL_UUID;
    info.waitFlag = false;
    info.command = command;
    return {info};
}
