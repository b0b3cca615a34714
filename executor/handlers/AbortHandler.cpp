#include "executor/handlers/AbortHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<AbortHandler>("AbortHandler");
}  // namespace

int32_t AbortHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("AbortHandler", "Execute");
    IPS_LOGI("enter");
    IPS_HANDLER_NARROW(AbortCommand, abortCommand, command);
    (void)callback;
    return QIRCResultSuccess;
}
