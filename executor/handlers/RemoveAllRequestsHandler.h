#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Deletes every stored request of one type. Runs on the worker.
class RemoveAllRequestsHandler : public ICmdHandler {
public:
    explicit RemoveAllRequestsHandler(const std::string & /* name */) : ICmdHandler(QIRExecuteType::REMOVE_ALL_REQUESTS)
    {
    }

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
