#pragma once

// Turns the outcome of one processing run into the request's state change
// and result message. The trigger-processing handler drives it; results come
// on the server's thread, the rest on the handler's worker.

#include <cstdint>
#include <memory>

#include "host/ImageEnhanceServerRet.h"

class TrigProcCommand;

class IIpsResultHandler {
public:
    virtual ~IIpsResultHandler() = default;
    // Each returns 0 when handled.
    virtual int32_t ProcessResult(const ImageEnhance::ImageEnhanceServerRet &ret) = 0;
    virtual int32_t OnSuccess(std::shared_ptr<TrigProcCommand> command) = 0;
    virtual int32_t OnError() = 0;
    virtual int32_t OnAbort() = 0;
    virtual int32_t OnPause() = 0;
};
