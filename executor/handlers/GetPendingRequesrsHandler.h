#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// The handler of GET_PENDING_REQUESTS commands, run on the caller's thread.
// It checks the command's class and succeeds; it does not list the request
// store yet, so the command's id list stays as the caller left it.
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
