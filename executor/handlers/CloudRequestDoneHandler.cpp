/*
 * Passes the command's uuid and the message callback to the cloud file store, and returns success
 * whatever the store answers.
 */
#include "executor/handlers/CloudRequestDoneHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/handlers/HandlerCommand.h"
#include "image_enhance/CloudFileManager.h"
#include "platform/Log.h"
#include "request/CloudFileBuffer.h"

namespace {
// The initialiser registers the class during static initialisation, so the factory can create the
// handler from its name string.
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<CloudRequestDoneHandler>("CloudRequestDoneHandler");
}  // namespace

int32_t CloudRequestDoneHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    IPS_HANDLER_NARROW(CloudRequestDoneCommand, cloudRequestDoneCommand, command);
    IPS_LOGI("enter requestId=%{public}lu", cloudRequestDoneCommand->m_uuid);
    // The store logs its own refusals and reports each request it evicts.
    (void)CloudFileManager::GetInstance().AddRequest(cloudRequestDoneCommand->m_uuid, callback);
    return QIRCResultSuccess;
}
