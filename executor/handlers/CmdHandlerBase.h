#pragma once

#include <string>
#include <utility>

#include "executor/ICmdHandler.h"

// What every handler shares: the name it was registered under, and
// Initialize and DeInitialize that have nothing to do (a handler with work
// there overrides them).
class CmdHandlerBase : public ICmdHandler {
public:
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }

    // The name the handler was registered under.
    const std::string &GetName() const { return m_name; }

protected:
    CmdHandlerBase(QIRExecuteType executeType, std::string name) : ICmdHandler(executeType), m_name(std::move(name)) {}

private:
    std::string m_name;
};
