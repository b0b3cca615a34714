#pragma once

#include <cstdint>
#include <memory>

#include "common/QIRDefines.h"
#include "common/QIRMessage.h"

class QIRCommand;

// Carries out one command kind. Handlers register themselves by class name in
// GenericFactory<ICmdHandler>; the handler manager calls Execute from the
// front ends' threads, the worker and the time-out thread, possibly at once,
// so a handler keeps no per-call state in its members.
class ICmdHandler {
public:
    virtual ~ICmdHandler() = default;
    virtual int32_t Initialize() = 0;
    virtual int32_t DeInitialize() = 0;
    virtual int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) = 0;

    // The execute type served; the handler manager's key.
    const QIRExecuteType m_executeType;

protected:
    explicit ICmdHandler(QIRExecuteType executeType) : m_executeType(executeType) {}
};
