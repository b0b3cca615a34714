#pragma once

#include <map>
#include <memory>
#include <vector>

#include "executor/ICmdHandler.h"
#include "executor/ICmdHandlerManager.h"

// The handler registry: one handler per execute type, taken from the handler
// factory. The table is written only by Initialize and DeInitialize, which run
// before the first and after the last dispatch, so dispatch takes no lock.
class CmdHandlerMgr : public ICmdHandlerManager {
public:
    CmdHandlerMgr() = default;
    ~CmdHandlerMgr() override = default;

    int32_t Initialize(QIRMsgCallback &callback) override;
    int32_t DeInitialize() override;
    int32_t DispatchToHandler(std::shared_ptr<QIRCommand> command) override;

    // The execute types that have a handler, in ascending order.
    std::vector<QIRExecuteType> GetExecuteTypes() const;

private:
    std::map<QIRExecuteType, std::shared_ptr<ICmdHandler>> m_cmdHandlers;
    QIRMsgCallback m_callback;
};
