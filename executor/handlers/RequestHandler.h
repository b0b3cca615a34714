#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Processes one stored request through the image processing server. Runs on
// the executor's worker under its time-out watch.
class RequestHandler : public ICmdHandler {
public:
    explicit RequestHandler(const std::string &name) : ICmdHandler(QIRExecuteType::TRIG_PROC), m_name(name) {}

    int32_t Initialize() override;
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // The name the handler was registered under.
    const std::string &GetName() const { return m_name; }

private:
    std::string m_name;
    // Processes captures even while the device is hot; read by Initialize.
    bool m_processPending = false;
};
