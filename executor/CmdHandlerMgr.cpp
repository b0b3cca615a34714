/*
 * Fills a table of handlers keyed by execute type from the factory, then routes each command to
 * the entry for its type, handing over the callback stored at initialisation.
 */
#include "executor/CmdHandlerMgr.h"

#include <utility>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/TraceScope.h"
#include "platform/Log.h"

int32_t CmdHandlerMgr::Initialize(QIRMsgCallback &callback)
{
    // Name order decides which handler wins when two serve one type; every
    // created handler is initialised all the same.
    for (auto &handler : GenericFactory<ICmdHandler>::GetInstance().CreateAll()) {
        if (handler == nullptr) {
            continue;
        }
        // emplace leaves an existing key alone, so of two handlers for one type the first stays
        // and the second is not stored.
        m_cmdHandlers.emplace(handler->m_executeType, handler);
        (void)handler->Initialize();
    }
    if (m_cmdHandlers.empty()) {
        return QIRCResultFail;
    }
    // Kept as a copy because the caller's function may be a local, as in
    // ScheduleImplement::Initialize, while later dispatches still use it.
    m_callback = callback;
    return QIRCResultSuccess;
}

int32_t CmdHandlerMgr::DeInitialize()
{
    // From here on a dispatch finds no entry and fails.
    m_cmdHandlers.clear();
    return QIRCResultSuccess;
}

int32_t CmdHandlerMgr::DispatchToHandler(std::shared_ptr<QIRCommand> command)
{
    YX_TRACE_SCOPE("CmdHandlerMgr", "DispatchToHandler");
    IPS_CHECK_RETURN_RET(command == nullptr, QIRCResultFail);
    auto it = m_cmdHandlers.find(command->m_executeType);
    if (it == m_cmdHandlers.end()) {
        IPS_LOGE("fail to find cmd handler,%{public}d", command->m_executeType);
        return QIRCResultFail;
    }
    return it->second->Execute(std::move(command), m_callback);
}

std::vector<QIRExecuteType> CmdHandlerMgr::GetExecuteTypes() const
{
    std::vector<QIRExecuteType> types;
    types.reserve(m_cmdHandlers.size());
    for (const auto &entry : m_cmdHandlers) {
        types.push_back(entry.first);
    }
    return types;
}
