#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// The handler of SUBMIT_REQUEST commands, run on the calling front end's
// thread. It checks the command's class and succeeds; it does not enter the
// request into the request store yet.
class SubmitRequestHandler : public ICmdHandler {
public:
    explicit SubmitRequestHandler(const std::string &name) : ICmdHandler(QIRExecuteType::SUBMIT_REQUEST), m_name(name)
    {
    }

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // The name the handler was registered under.
    const std::string &GetName() const { return m_name; }

private:
    std::string m_name;
};
