#include "executor/handlers/SubmitRequestHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<SubmitRequestHandler>("SubmitRequestHandler");
}  // namespace

int32_t SubmitRequestHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("SubmitRequestHandler", "Execute");
    IPS_HANDLER_NARROW(SubmitRequestDoneCommand, submitRequestDoneCommand, command);
    (void)callback;
    return QIRCResultSuccess;
}
