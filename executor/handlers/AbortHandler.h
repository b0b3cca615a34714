#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Aborts every capture request in flight and the running processing session.
// Runs on the caller's thread, so it reaches a request the worker is busy with.
class AbortHandler : public CmdHandlerBase {
public:
    explicit AbortHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::ABORT, name) {}

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
