#include "executor/handlers/SubmitRequestHandler.h"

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
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<SubmitRequestHandler>("SubmitRequestHandler");
}  // namespace

int32_t SubmitRequestHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("SubmitRequestHandler", "Execute");
    IPS_HANDLER_NARROW(SubmitRequestDoneCommand, submitRequestDoneCommand, command);
    (void)callback;
    const QIRReqType reqType = submitRequestDoneCommand->m_reqType;
    const uint64_t requestId = submitRequestDoneCommand->m_uuid;
    IPS_LOGI("reqType %{public}d, requestId=%{public}lu, ", static_cast<int32_t>(reqType), requestId);
    IPS_CHECK_RETURN_RET(!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP), -1);

    RequestManager *requestManager = yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(reqType);
    IPS_CHECK_RETURN_RET(requestManager == nullptr, -1);
    std::shared_ptr<RequestData> requestData = requestManager->CreateRequestData(requestId);
    IPS_CHECK_RETURN_RET(requestData == nullptr, -1);
    const int32_t ret = requestData->LoadRequestAndExtraData();
    if (ret == 0) {
        // A waiting request holds no record memory; its buffer list and
        // counted size stay.
        requestData->ReleaseRequestInfoBuffer();
    } else if (FileManager *fileManager = yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(reqType)) {
        // The files of a record that cannot be read are on disk all the
        // same, and no removal will ever count them down; count what is on
        // disk, as a start-up scan would.
        fileManager->SyncSavedRequestTotalSize();
    }
    return ret;
}
