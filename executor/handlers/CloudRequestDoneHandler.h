#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Enters a request whose cloud files are complete into the cloud file store.
// Runs on the caller's thread.
class CloudRequestDoneHandler : public CmdHandlerBase {
public:
    explicit CloudRequestDoneHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::CLOUD_REQUEST_DONE, name)
    {
    }

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
