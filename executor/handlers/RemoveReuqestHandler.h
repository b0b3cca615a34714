#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Deletes one stored request. Runs on the worker, and on the time-out thread
// for a request whose processing overran.
class RemoveRequestHandler : public ICmdHandler {
public:
    explicit RemoveRequestHandler(const std::string & /* name */) : ICmdHandler(QIRExecuteType::REMOVE_REQUEST) {}

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
