#pragma once

#include <map>
#include <memory>
#include <vector>

#include "scheduler/IScheduleStrategy.h"
#include "scheduler/IScheduleStrategyMgr.h"

// The strategy manager: one strategy per execute type, taken from the
// strategy factory. No lock of its own; the controller's mutex covers it.
class ScheduleStrategyMgr : public IScheduleStrategyMgr {
public:
    explicit ScheduleStrategyMgr(JobQueueMap jobQueues);
    ~ScheduleStrategyMgr() override = default;

    int32_t Initialize() override;
    int32_t DeInitialize() override;
    std::vector<ExecuteCmdInfo> DecideReadyJobs(const std::shared_ptr<QIRCommand> &command) override;

    std::shared_ptr<IScheduleStrategy> SelectStrategy(QIRExecuteType executeType) const;

private:
    JobQueueMap m_jobQueues;
    std::map<QIRExecuteType, std::shared_ptr<IScheduleStrategy>> m_strategies;
};
