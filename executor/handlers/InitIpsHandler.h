#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// The handler of INIT_IPS commands, run on the caller's thread. It checks the
// command's class and succeeds; it does not call the image processing server
// yet.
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
