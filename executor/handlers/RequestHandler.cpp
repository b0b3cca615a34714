#include "executor/handlers/RequestHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/Property.h"
#include "common/ScopedTimer.h"
#include "common/TraceScope.h"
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
    std::shared_ptr<TrigProcCommand> trigProcCommand = NarrowCommand<TrigProcCommand>(command);
    if (trigProcCommand == nullptr) {
        IPS_GUARD_LOG_RET("!command", "0");
        return QIRCResultSuccess;
    }
    (void)callback;
    return QIRCResultSuccess;
}
