#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Deletes a request's cloud files. Runs on the caller's thread.
class RemoveCloudImageHandler : public CmdHandlerBase {
public:
    explicit RemoveCloudImageHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::REMOVE_CLOUD_IMAGE, name)
    {
    }

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
