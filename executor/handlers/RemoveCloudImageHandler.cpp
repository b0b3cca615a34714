/*
 * Passes a cloud image removal on to the CloudFileManager singleton and lets the command's
 * m_reportRemoval decide whether the caller's callback goes with it. Success means that the call
 * was made, not that files were deleted.
 */
#include "executor/handlers/RemoveCloudImageHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/handlers/HandlerCommand.h"
#include "image_enhance/CloudFileManager.h"
#include "platform/Log.h"
#include "request/CloudFileBuffer.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RemoveCloudImageHandler>("RemoveCloudImageHandler");
}  // namespace

int32_t RemoveCloudImageHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    // Must stay ahead of the log line, which already reads the narrowed command.
    IPS_HANDLER_NARROW(RemoveCloudImageCommand, removeCloudImageCommand, command);
    IPS_LOGI("enter requestId=%{public}lu", removeCloudImageCommand->m_uuid);
    // An empty callback makes the removal silent.
    CloudFileManager::GetInstance().RemoveRequest(
        removeCloudImageCommand->m_uuid, removeCloudImageCommand->m_reportRemoval ? callback : QIRMsgCallback());
    return QIRCResultSuccess;
}
