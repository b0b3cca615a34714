#pragma once

#include <cstdint>
#include <memory>

#include "common/QIRMessage.h"

class QIRCommand;

// Passes each command to the handler of its execute type, with the message
// callback given at creation. Created and destroyed by the executor.
class ICmdHandlerManager {
public:
    virtual ~ICmdHandlerManager() = default;
    virtual int32_t Initialize(QIRMsgCallback &callback) = 0;
    virtual int32_t DeInitialize() = 0;
    virtual int32_t DispatchToHandler(std::shared_ptr<QIRCommand> command) = 0;

    // Null only when allocation fails; a manager without handlers is still
    // returned (every dispatch then fails).
    static ICmdHandlerManager *Create(QIRMsgCallback &callback);
    static void Destroy(ICmdHandlerManager *cmdHandlerMgr);
};
