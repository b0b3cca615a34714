#pragma once

// The prologue every handler shares: take the command as the class the
// handler serves (same class and same scheduler/execute pair), or log the
// handler's guard line and return its refusal. Macros, so that the guard line
// carries the handler's own file, line and function.

#include <memory>

#include "common/IQIRCommand.h"
#include "platform/Log.h"

// Declares `var` as the narrowed command; refuses with the guard line
// "<condText> is true, return <retText>!" and `return ret`.
#define IPS_HANDLER_NARROW_RET(Type, var, command, condText, retText, ret) \
    std::shared_ptr<Type> var = NarrowCommand<Type>(command);              \
    if (var == nullptr) {                                                  \
        IPS_GUARD_LOG_RET(condText, retText);                              \
        return ret;                                                        \
    }

// The common refusal: "command == nullptr" with -1.
#define IPS_HANDLER_NARROW(Type, var, command) \
    IPS_HANDLER_NARROW_RET(Type, var, command, "command == nullptr", "-1", QIRCResultFail)

// For handlers whose refusal is a plain error line rather than a guard line.
#define IPS_HANDLER_NARROW_MSG(Type, var, command, message, ret) \
    std::shared_ptr<Type> var = NarrowCommand<Type>(command);    \
    if (var == nullptr) {                                        \
        IPS_LOGE(message);                                       \
        return ret;                                              \
    }
