/*
 * Answers the init command by fetching the IpsServer singleton and calling its LoadIps. The
 * command serves only as a type check, since none of its fields is read.
 */
#include "executor/handlers/InitIpsHandler.h"

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/handlers/HandlerCommand.h"
#include "host/ips-server/IpsServer.h"
#include "platform/Log.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<InitIpsHandler>("InitIpsHandler");
}  // namespace

int32_t InitIpsHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    IPS_LOGI("enter");
    (void)callback;
    IPS_HANDLER_NARROW_MSG(InitIpsCommand, initIpsCommand, command, "get InitIpsCommand failed", QIRCResultFail);
    (void)initIpsCommand;
    ImageEnhance::IpsServer *server = ImageEnhance::IpsServer::GetInstance();
    // The null test comes first, so LoadIps is not called on a missing server; both failures share
    // one log line.
    if (server == nullptr || server->LoadIps() != 0) {
        IPS_LOGE("IpsServer LoadIps failed");
        return QIRCResultFail;
    }
    IPS_LOGI("exit");
    return QIRCResultSuccess;
}
