#include "executor/handlers/AbortHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<AbortHandler>("AbortHandler");
}  // namespace

int32_t AbortHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("AbortHandler", "Execute");
    IPS_LOGI("enter");
    std::shared_ptr<AbortCommand> abortCommand = NarrowCommand<AbortCommand>(command);
    if (abortCommand == nullptr) {
        IPS_GUARD_LOG_RET("command == nullptr", "-1");
        return QIRCResultFail;
    }
    (void)callback;
    return QIRCResultSuccess;
}
