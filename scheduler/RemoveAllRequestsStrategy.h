/*
 * Declares the strategy that answers for REMOVE_ALL_REQUESTS, the execute type its constructor
 * hands to the base class and under which the strategy manager files it.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scheduler/IScheduleStrategy.h"

// Passes a remove-all on at once, ahead of anything queued.
class RemoveAllRequestsStrategy : public IScheduleStrategy {
public:
    explicit RemoveAllRequestsStrategy(const std::string &name)
        : IScheduleStrategy(QIRExecuteType::REMOVE_ALL_REQUESTS, name)
    {
    }

    // Nothing to set up, since no state is kept between calls.
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    std::vector<ExecuteCmdInfo> DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                  const JobQueueMap &jobQueues) override;
};
