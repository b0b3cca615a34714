/*
 * Empties the request store of one type, VID or CAP, and then has the file manager of the same
 * type check its storage status. Both managers are looked up by the command's request type, and
 * the removal's own outcome is not part of the return value.
 */
#include "executor/handlers/RemoveAllRequestsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RemoveAllRequestsHandler>("RemoveAllRequestsHandler");
}  // namespace

int32_t RemoveAllRequestsHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("RemoveAllRequestsHandler", "Execute");
    IPS_HANDLER_NARROW(RemoveAllRequestsCommand, removeAllRequestsCommand, command);
    // No message goes out for the removed requests.
    (void)callback;
    const QIRReqType reqType = removeAllRequestsCommand->m_reqType;
    IPS_CHECK_RETURN_RET(!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP), -1);
    RequestManager *requestManager = yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(reqType);
    IPS_CHECK_RETURN_RET(requestManager == nullptr, QIRCResultFail);
    requestManager->RemoveAllRequest();
    // Comes after the removal, so that the check can take the freed space into account. A null
    // file manager returns failure although the removal call was already made.
    FileManager *fileManager = yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(reqType);
    IPS_CHECK_RETURN_RET(fileManager == nullptr, QIRCResultFail);
    fileManager->CheckUsedFlashStatus();
    return QIRCResultSuccess;
}
