#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Aborts every capture request in flight and the running processing session.
// Runs on the caller's thread, so it reaches a request the worker is busy with.
class AbortHandler : public ICmdHandler {
public:
    explicit AbortHandler(const std::string &name) : ICmdHandler(QIRExecuteType::ABORT), m_name(name) {}

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // The name the handler was registered under.
    const std::string &GetName() const { return m_name; }

private:
    std::string m_name;
};
