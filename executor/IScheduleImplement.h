#pragma once

#include <cstdint>
#include <vector>

#include "common/ExecuteCmdInfo.h"
#include "common/QIRMessage.h"

// The executor behind the schedule controller: runs each entry of a batch,
// SYNC commands on the calling thread and every other command on the single
// worker under a time-out watch, and relays the handlers' messages to the
// callback it was created with.
class IScheduleImplement {
public:
    virtual int32_t Initialize(QIRMsgCallback &callback) = 0;
    virtual int32_t DeInitialize() = 0;
    virtual int32_t ExecuteCommand(std::vector<ExecuteCmdInfo> infos) = 0;
    virtual void SetExecutionMode(uint32_t mode) = 0;
    virtual void Suppress(uint32_t level) = 0;
    virtual ~IScheduleImplement() = default;

    // Null when the object cannot be made or initialised.
    static IScheduleImplement *Create(QIRMsgCallback &callback);
    static void Destroy(IScheduleImplement *impl);
};
