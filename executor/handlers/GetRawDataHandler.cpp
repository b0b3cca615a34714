#include "executor/handlers/GetRawDataHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<GetRawDataHandler>("GetRawDataHandler");
}  // namespace

int32_t GetRawDataHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    IPS_LOGI("enter GetRawDataHandler.");
    IPS_HANDLER_NARROW(GetRawDataCommand, getRawDataCommand, command);
    (void)callback;
    return QIRCResultSuccess;
}
