#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Has the image processing server load its processing library when the
// capture-side front end starts. Runs on the caller's thread.
class InitIpsHandler : public ICmdHandler {
public:
    explicit InitIpsHandler(const std::string &name) : ICmdHandler(QIRExecuteType::INIT_IPS), m_name(name) {}

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // The name the handler was registered under.
    const std::string &GetName() const { return m_name; }

private:
    std::string m_name;
};
