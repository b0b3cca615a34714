#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ExecuteCmdInfo.h"
#include "common/QIRDefines.h"

class JobQueue;
class QIRCommand;

using JobQueueMap = std::map<JobQueueType, std::shared_ptr<JobQueue>>;

// Decides which work of one command kind is ready to run. Strategies register
// themselves by class name in GenericFactory<IScheduleStrategy>; the strategy
// manager calls them on the scheduler thread with the controller's mutex held.
class IScheduleStrategy {
public:
    virtual ~IScheduleStrategy() = default;
    virtual int32_t Initialize() = 0;
    virtual int32_t DeInitialize() = 0;
    virtual std::vector<ExecuteCmdInfo> DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                          const JobQueueMap &jobQueues) = 0;

    // The execute type served; the strategy manager's key.
    const QIRExecuteType m_executeType;
    // The name the strategy was registered under.
    const std::string m_name;

protected:
    IScheduleStrategy(QIRExecuteType executeType, std::string name)
        : m_executeType(executeType), m_name(std::move(name))
    {
    }
};
