#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Pauses one video request. Runs on the caller's thread.
class PauseHandler : public ICmdHandler {
public:
    explicit PauseHandler(const std::string &name) : ICmdHandler(QIRExecuteType::PAUSE), m_name(name) {}

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // The name the handler was registered under.
    const std::string &GetName() const { return m_name; }

private:
    std::string m_name;
};
