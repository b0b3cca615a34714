#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Deletes every stored request of one type. Runs on the worker.
class RemoveAllRequestsHandler : public CmdHandlerBase {
public:
    explicit RemoveAllRequestsHandler(const std::string &name)
        : CmdHandlerBase(QIRExecuteType::REMOVE_ALL_REQUESTS, name)
    {
    }

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
