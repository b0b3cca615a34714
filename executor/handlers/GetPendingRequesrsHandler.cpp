#include "executor/handlers/GetPendingRequesrsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<GetPendingRequestsHandler>(
        "GetPendingRequestsHandler");
}  // namespace

int32_t GetPendingRequestsHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("GetPendingRequestsHandler", "Execute");
    std::shared_ptr<GetPendingRequestsCommand> getPendingRequestsCommand =
        NarrowCommand<GetPendingRequestsCommand>(command);
    if (getPendingRequestsCommand == nullptr) {
        IPS_GUARD_LOG_RET("command == nullptr", "-1");
        return QIRCResultFail;
    }
    (void)callback;
    return QIRCResultSuccess;
}
