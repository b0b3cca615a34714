#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Loads a request's cloud files into camera buffers and returns them in the
// command. Runs on the caller's thread.
class GetRawDataHandler : public ICmdHandler {
public:
    explicit GetRawDataHandler(const std::string &name) : ICmdHandler(QIRExecuteType::GET_RAW_DATA), m_name(name) {}

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // The name the handler was registered under.
    const std::string &GetName() const { return m_name; }

private:
    std::string m_name;
};
