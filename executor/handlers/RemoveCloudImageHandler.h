#pragma once

#include <memory>
#include <string>

#include "executor/ICmdHandler.h"

// Deletes a request's cloud files. Runs on the caller's thread.
class RemoveCloudImageHandler : public ICmdHandler {
public:
    explicit RemoveCloudImageHandler(const std::string &name)
        : ICmdHandler(QIRExecuteType::REMOVE_CLOUD_IMAGE), m_name(name)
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
