#pragma once

#include <map>
#include <memory>
#include <vector>

#include "common/ExecuteCmdInfo.h"
#include "common/QIRDefines.h"

class JobQueue;
class QIRCommand;

// Picks the strategy for an asynchronous command and returns the work that is
// ready to run. Created and destroyed by the schedule controller, used only on
// its scheduler thread with the controller's mutex held.
class IScheduleStrategyMgr {
public:
    virtual ~IScheduleStrategyMgr() = default;
    virtual int32_t Initialize() = 0;
    virtual int32_t DeInitialize() = 0;
    virtual std::vector<ExecuteCmdInfo> DecideReadyJobs(const std::shared_ptr<QIRCommand> &command) = 0;

    // Null only when allocation fails; a manager without strategies is still
    // returned (it finds no strategy for any command).
    static IScheduleStrategyMgr *Create(std::map<JobQueueType, std::shared_ptr<JobQueue>> jobQueues);
    static void Destroy(IScheduleStrategyMgr *strategyMgr);
};
