#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scheduler/IScheduleStrategy.h"

// Queues each processing command by its priority class and hands out the
// highest-priority pending job, oldest first within a class.
class TrigProcStrategy : public IScheduleStrategy {
public:
    explicit TrigProcStrategy(const std::string &name) : IScheduleStrategy(QIRExecuteType::TRIG_PROC, name) {}

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    std::vector<ExecuteCmdInfo> DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                  const JobQueueMap &jobQueues) override;
};
