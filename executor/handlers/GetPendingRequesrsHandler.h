#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Copies the ids of all stored requests of one type into the command, which
// the caller reads after the synchronous run.
class GetPendingRequestsHandler : public ICmdHandler {
public:
    explicit GetPendingRequestsHandler(const std::string & /* name */)
        : ICmdHandler(QIRExecuteType::GET_PENDING_REQUESTS)
    {
    }

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
