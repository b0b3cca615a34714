/*
 * Declares the strategy that answers for REMOVE_REQUEST, the execute type under which the strategy
 * manager looks it up when a removal command reaches a scheduling pass.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scheduler/IScheduleStrategy.h"

// Passes a removal on at once, ahead of anything queued.
class RemoveRequestStrategy : public IScheduleStrategy {
public:
    explicit RemoveRequestStrategy(const std::string &name) : IScheduleStrategy(QIRExecuteType::REMOVE_REQUEST, name) {}

    // No state is kept between calls, so there is nothing to prepare.
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    std::vector<ExecuteCmdInfo> DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                  const JobQueueMap &jobQueues) override;
};
