#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Enters a request that the capture path has stored into the request store of
// its type. Runs on the calling front end's thread.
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
