#include "executor/handlers/PauseHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<PauseHandler>("PauseHandler");
}  // namespace

int32_t PauseHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("PauseHandler", "Execute");
    IPS_LOGI("enter");
    IPS_HANDLER_NARROW(PauseCommand, pauseCommand, command);
    (void)callback;
    return QIRCResultSuccess;
}
