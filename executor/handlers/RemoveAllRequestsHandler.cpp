#include "executor/handlers/RemoveAllRequestsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RemoveAllRequestsHandler>("RemoveAllRequestsHandler");
}  // namespace

int32_t RemoveAllRequestsHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("RemoveAllRequestsHandler", "Execute");
    IPS_HANDLER_NARROW(RemoveAllRequestsCommand, removeAllRequestsCommand, command);
    (void)callback;
    return QIRCResultSuccess;
}
