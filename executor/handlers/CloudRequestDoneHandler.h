#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Enters a request whose cloud files are complete into the cloud file store.
// Runs on the caller's thread.
class CloudRequestDoneHandler : public ICmdHandler {
public:
    explicit CloudRequestDoneHandler(const std::string &name)
        : ICmdHandler(QIRExecuteType::CLOUD_REQUEST_DONE), m_name(name)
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
