#include "executor/handlers/RemoveReuqestHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/ScopedTimer.h"
#include "common/TraceScope.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RemoveRequestHandler>("RemoveRequestHandler");
}  // namespace

int32_t RemoveRequestHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("RemoveRequestHandler", "Execute");
    YX_SCOPED_TIMER();
    IPS_HANDLER_NARROW(RemoveRequestCommand, removeRequestCommand, command);
    (void)callback;
    return QIRCResultSuccess;
}
