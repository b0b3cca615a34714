#include "executor/handlers/InitIpsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<InitIpsHandler>("InitIpsHandler");
}  // namespace

int32_t InitIpsHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    IPS_LOGI("enter");
    std::shared_ptr<InitIpsCommand> initIpsCommand = NarrowCommand<InitIpsCommand>(command);
    if (initIpsCommand == nullptr) {
        IPS_LOGE("get InitIpsCommand failed");
        return QIRCResultFail;
    }
    (void)callback;
    return QIRCResultSuccess;
}
