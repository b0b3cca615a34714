#include "executor/handlers/RemoveAllRequestsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RemoveAllRequestsHandler>("RemoveAllRequestsHandler");
}  // namespace

int32_t RemoveAllRequestsHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("RemoveAllRequestsHandler", "Execute");
    std::shared_ptr<RemoveAllRequestsCommand> removeAllRequestsCommand =
        NarrowCommand<RemoveAllRequestsCommand>(command);
    if (removeAllRequestsCommand == nullptr) {
        IPS_GUARD_LOG_RET("command == nullptr", "-1");
        return QIRCResultFail;
    }
    (void)callback;
    return QIRCResultSuccess;
}
