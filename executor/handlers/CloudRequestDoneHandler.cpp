#include "executor/handlers/CloudRequestDoneHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<CloudRequestDoneHandler>("CloudRequestDoneHandler");
}  // namespace

int32_t CloudRequestDoneHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    std::shared_ptr<CloudRequestDoneCommand> cloudRequestDoneCommand = NarrowCommand<CloudRequestDoneCommand>(command);
    if (cloudRequestDoneCommand == nullptr) {
        IPS_GUARD_LOG_RET("command == nullptr", "-1");
        return QIRCResultFail;
    }
    IPS_LOGI("enter requestId=%{public}lu", cloudRequestDoneCommand->m_uuid);
    (void)callback;
    return QIRCResultSuccess;
}
