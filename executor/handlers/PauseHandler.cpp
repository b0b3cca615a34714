/*
 * Turns a pause command into a Pause call on the state controller kept for the request's id. The
 * controller is looked up in the VID manager, so the command fails when that manager or the
 * controller is not there.
 */
#include "executor/handlers/PauseHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"
#include "request/RequestStateCtrlerMgr.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<PauseHandler>("PauseHandler");
}  // namespace

int32_t PauseHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("PauseHandler", "Execute");
    IPS_LOGI("enter");
    IPS_HANDLER_NARROW(PauseCommand, pauseCommand, command);
    // The pause error goes out when the processing handler closes the
    // controller, not from here.
    (void)callback;
    // A command of another type counts as handled: it returns success without touching a
    // controller.
    if (pauseCommand->m_reqType != QIRReqType::VID) {
        IPS_LOGI("only video support pause now");
        return QIRCResultSuccess;
    }
    RequestStateCtrlerMgr *ctrlerMgr = yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::VID);
    IPS_CHECK_RETURN_RET(ctrlerMgr == nullptr, QIRCResultFail);
    // The shared pointer keeps the controller alive through Pause, even if the manager drops its
    // entry meanwhile.
    std::shared_ptr<RequestStateCtrler> reqStateCtrler = ctrlerMgr->GetCtrler(pauseCommand->m_uuid);
    IPS_CHECK_RETURN_RET(reqStateCtrler == nullptr, -1);
    reqStateCtrler->Pause();
    return QIRCResultSuccess;
}
