/*
 * Turns a removal command into one ready job carrying the uuid of the request to remove, without
 * reading or changing the job queues.
 */
#include "scheduler/RemoveRequestStrategy.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<IScheduleStrategy>::GetInstance().RegisterCreateFunc<RemoveRequestStrategy>("RemoveRequestStrategy");
}  // namespace

std::vector<ExecuteCmdInfo> RemoveRequestStrategy::DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                                     const JobQueueMap & /* jobQueues */)
{
    std::shared_ptr<RemoveRequestCommand> removeCommand = NarrowCommand<RemoveRequestCommand>(command);
    if (removeCommand == nullptr) {
        IPS_LOGE("cmd type is not RemoveRequest Command!");
        return {};
    }
    ExecuteCmdInfo info;
    // The uuid exists only on the narrowed type; the job still carries the base pointer.
    info.uuid = removeCommand->m_uuid;
    // Unlike the SYNC path, which sets this flag to true.
    info.waitFlag = false;
    info.command = command;
    return {info};
}
