#include "executor/handlers/GetRawDataHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<GetRawDataHandler>("GetRawDataHandler");
}  // namespace

int32_t GetRawDataHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    IPS_LOGI("enter GetRawDataHandler.");
    std::shared_ptr<GetRawDataCommand> getRawDataCommand = NarrowCommand<GetRawDataCommand>(command);
    if (getRawDataCommand == nullptr) {
        IPS_GUARD_LOG_RET("command == nullptr", "-1");
        return QIRCResultFail;
    }
    (void)callback;
    return QIRCResultSuccess;
}
