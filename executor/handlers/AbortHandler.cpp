#include "executor/handlers/AbortHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/HandlerCommand.h"
#include "pipeline/IpsController.h"
#include "platform/Log.h"
#include "request/RequestStateCtrlerMgr.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<AbortHandler>("AbortHandler");
}  // namespace

int32_t AbortHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("AbortHandler", "Execute");
    IPS_LOGI("enter");
    IPS_HANDLER_NARROW(AbortCommand, abortCommand, command);
    // Captures only, whatever type the command names: only capture requests
    // run through the processing session.
    RequestStateCtrlerMgr *ctrlerMgr = yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
    IPS_CHECK_RETURN_RET(ctrlerMgr == nullptr, QIRCResultFail);
    // Each abort error goes out here, on the caller's thread, while the
    // worker may still be inside the run of one of these requests. ForEach
    // walks a copy of the list with no lock held, so the client may call
    // back into the service from inside the error.
    ctrlerMgr->ForEach([&callback](std::shared_ptr<RequestStateCtrler> ctrler) { ctrler->Abort(callback); });
    IpsController::GetInstance().Abort(abortCommand->m_timestamp);
    return QIRCResultSuccess;
}
