/*
 * Creates the concrete manager and tears it down again, so callers hold only the interface pointer
 * and give it back through Destroy.
 */
#include "executor/ICmdHandlerManager.h"

#include <new>

#include "executor/CmdHandlerMgr.h"
#include "platform/Log.h"

ICmdHandlerManager *ICmdHandlerManager::Create(QIRMsgCallback &callback)
{
    CmdHandlerMgr *cmdHandlerMgr = new (std::nothrow) CmdHandlerMgr();
    if (cmdHandlerMgr == nullptr) {
        IPS_LOGE("cmdHandlerMgr create fail!");
        return nullptr;
    }
    if (cmdHandlerMgr->Initialize(callback) != QIRCResultSuccess) {
        IPS_LOGE("fail to Initialize CmdHandlerMgr");
    }
    return cmdHandlerMgr;
}

void ICmdHandlerManager::Destroy(ICmdHandlerManager *cmdHandlerMgr)
{
    if (cmdHandlerMgr == nullptr) {
        return;
    }
    // A failed shut-down is only logged; the object is deleted either way, through the interface's
    // virtual destructor.
    if (cmdHandlerMgr->DeInitialize() != QIRCResultSuccess) {
        IPS_LOGE("fail to DeInitialize CmdHandlerMgr");
    }
    delete cmdHandlerMgr;
}
