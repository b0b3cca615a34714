/*
 * Answers a query by writing into the command object itself; the return value tells only whether
 * the lookup could be made.
 */
#include "executor/handlers/GetPendingRequesrsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"
#include "request/RequestManager.h"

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
    const QIRReqType reqType = getPendingRequestsCommand->m_reqType;
    // Any type other than VID and CAP is turned away with -1 before the per-type map is asked for
    // a manager.
    IPS_CHECK_RETURN_RET(!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP), -1);
    RequestManager *requestManager = yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(reqType);
    IPS_CHECK_RETURN_RET(requestManager == nullptr, -1);
    // Assignment replaces the list the command held, so a repeated run does not pile up ids; the
    // -1 returns above leave it untouched.
    getPendingRequestsCommand->m_pendingRequests = requestManager->GetPendingRequests();
    return QIRCResultSuccess;
}
