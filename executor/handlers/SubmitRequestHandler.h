#pragma once

#include <memory>
#include <string>

#include "executor/handlers/CmdHandlerBase.h"

// Enters a request that the capture path has stored into the request store of
// its type. Runs on the calling front end's thread.
class SubmitRequestHandler : public CmdHandlerBase {
public:
    explicit SubmitRequestHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::SUBMIT_REQUEST, name) {}

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;
};
