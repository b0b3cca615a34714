/*
 * Puts the incoming trigger command into the queue of its class, then takes one job from the
 * highest class that has any. The job returned is therefore often not the command passed in, which
 * may stay pending until a later call.
 */
#include "scheduler/TrigProcStrategy.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/ImageTrace.h"
#include "platform/Log.h"
#include "scheduler/JobQueue.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<IScheduleStrategy>::GetInstance().RegisterCreateFunc<TrigProcStrategy>("TrigProcStrategy");

// Scan order for dequeuing: a class is served only when those before it yield nothing.
constexpr JobQueueType PRIORITY_ORDER[] = {JobQueueType::HIGHEST, JobQueueType::HIGH, JobQueueType::NORM,
                                           JobQueueType::LOW, JobQueueType::LOWEST};
}  // namespace

std::vector<ExecuteCmdInfo> TrigProcStrategy::DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                                const JobQueueMap &jobQueues)
{
    std::shared_ptr<TrigProcCommand> trigProcCommand = NarrowCommand<TrigProcCommand>(command);
    if (trigProcCommand == nullptr) {
        IPS_GUARD_LOG_RET("command == nullptr", "{}");
        return {};
    }
    auto queue = jobQueues.find(trigProcCommand->m_jobQueueType);
    if (queue == jobQueues.end() || queue->second == nullptr) {
        IPS_GUARD_LOG_RET("jobQueue == nullptr", "{}");
        return {};
    }
    // A refused job is logged by the queue; the scan below still hands out
    // the oldest pending job, which makes room again.
    (void)queue->second->EnqueJob(trigProcCommand->m_uuid, command);
    yx::ImageTrace::Begin(trigProcCommand->m_uuid, yx::ImageTracePhases::QUEUED,
                          {{"queue", static_cast<int64_t>(trigProcCommand->m_jobQueueType)}});
    // Sampled after the enqueue, so the depth includes a job just written.
    yx::ImageTrace::CounterOf(yx::ImageTracePhases::QueueDepth(static_cast<uint32_t>(queue->first)),
                              [&queue] { return queue->second->Pending(); });

    RuntimeJob job;
    // For example, with one HIGH job pending and a NORM command arriving, the HIGH job is returned
    // and the NORM one waits.
    for (JobQueueType type : PRIORITY_ORDER) {
        auto candidate = jobQueues.find(type);
        // DequeJob comes last because it removes the job; success ends the scan, so no job is
        // taken and then dropped.
        if (candidate == jobQueues.end() || candidate->second == nullptr || !candidate->second->DequeJob(job)) {
            continue;
        }
        IPS_LOGE("exit Decide AndDequeJob execType=%{public}u", job.command->m_executeType);
        yx::ImageTrace::CounterOf(yx::ImageTracePhases::QueueDepth(static_cast<uint32_t>(type)),
                                  [&candidate] { return candidate->second->Pending(); });
        std::shared_ptr<TrigProcCommand> taken = NarrowCommand<TrigProcCommand>(job.command);
        ExecuteCmdInfo info;
        // The uuid must belong to the job taken, not to the command passed in.
        info.uuid = taken != nullptr ? taken->m_uuid : job.uuid;
        info.waitFlag = false;
        info.command = job.command;
        // At most one job leaves per call, matching the at most one that entered.
        return {info};
    }
    return {};
}
