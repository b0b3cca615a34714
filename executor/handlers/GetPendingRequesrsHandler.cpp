#include "executor/handlers/GetPendingRequesrsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<GetPendingRequestsHandler>(
        "GetPendingRequestsHandler");
}  // namespace

int32_t GetPendingRequestsHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("GetPendingRequestsHandler", "Execute");
    IPS_HANDLER_NARROW(GetPendingRequestsCommand, getPendingRequestsCommand, command);
    (void)callback;
    return QIRCResultSuccess;
}
