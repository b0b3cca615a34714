#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Has the image processing server load its processing library when the
// capture-side front end starts. Runs on the caller's thread.
class InitIpsHandler : public CmdHandlerBase {
public:
    explicit InitIpsHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::INIT_IPS, name) {}

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
