#include "executor/handlers/RequestHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/Property.h"
#include "common/ScopedTimer.h"
#include "common/TraceScope.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RequestHandler>("RequestHandler");
}  // namespace

int32_t RequestHandler::Initialize()
{
    m_processPending = yx::os::Property::GetParameterBool("vendor.camera.debug.processpending", false);
    return QIRCResultSuccess;
}

int32_t RequestHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("RequestHandler", "Execute");
    YX_SCOPED_TIMER();
    IPS_HANDLER_NARROW_RET(TrigProcCommand, trigProcCommand, command, "!command", "0", QIRCResultSuccess);
    (void)callback;
    return QIRCResultSuccess;
}
