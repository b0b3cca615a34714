#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Pauses one video request. Runs on the caller's thread.
class PauseHandler : public CmdHandlerBase {
public:
    explicit PauseHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::PAUSE, name) {}

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
