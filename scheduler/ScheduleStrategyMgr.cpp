/*
 * Routes each command to the strategy registered for its execute type and returns the jobs that
 * strategy picks. Initialize must run first, since until then the strategy map is empty and every
 * command gets an empty list.
 */
#include "scheduler/ScheduleStrategyMgr.h"

#include <utility>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "platform/Log.h"

ScheduleStrategyMgr::ScheduleStrategyMgr(JobQueueMap jobQueues) : m_jobQueues(std::move(jobQueues)) {}

int32_t ScheduleStrategyMgr::Initialize()
{
    // Name order decides which strategy wins when two serve one type.
    for (auto &strategy : GenericFactory<IScheduleStrategy>::GetInstance().CreateAll()) {
        if (strategy != nullptr) {
            // emplace keeps an existing entry, so the first strategy created for a type stays and
            // a later one is dropped.
            m_strategies.emplace(strategy->m_executeType, strategy);
        }
    }
    // Without a single strategy no command could be served, so that counts as failure.
    return m_strategies.empty() ? QIRCResultFail : QIRCResultSuccess;
}

int32_t ScheduleStrategyMgr::DeInitialize()
{
    m_strategies.clear();
    return QIRCResultSuccess;
}

std::shared_ptr<IScheduleStrategy> ScheduleStrategyMgr::SelectStrategy(QIRExecuteType executeType) const
{
    auto it = m_strategies.find(executeType);
    if (it == m_strategies.end()) {
        IPS_LOGE("fail to select strategy %{public}d", executeType);
        return nullptr;
    }
    return it->second;
}

std::vector<ExecuteCmdInfo> ScheduleStrategyMgr::DecideReadyJobs(const std::shared_ptr<QIRCommand> &command)
{
    IPS_CHECK_RETURN_RET(command == nullptr, {});
    std::shared_ptr<IScheduleStrategy> strategy = SelectStrategy(command->m_executeType);
    if (strategy == nullptr) {
        IPS_LOGE("error strategy.");
        return {};
    }
    // The strategy may put jobs into these queues and take them out.
    return strategy->DecideAndDequeJob(command, m_jobQueues);
}
