#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Copies the ids of all stored requests of one type into the command, which
// the caller reads after the synchronous run.
class GetPendingRequestsHandler : public CmdHandlerBase {
public:
    explicit GetPendingRequestsHandler(const std::string &name)
        : CmdHandlerBase(QIRExecuteType::GET_PENDING_REQUESTS, name)
    {
    }

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
