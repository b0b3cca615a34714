#pragma once

// The result handler of capture requests: every result record of the server
// becomes a process-done attempt on the request's state controller, and a
// failed run marks the request failed. Keeps no state that changes after
// construction; the state controller's lock orders its changes.

#include <cstdint>
#include <memory>

#include "common/QIRMessage.h"
#include "pipeline/IIpsResultHandler.h"

class RequestStateCtrler;

class CapIpsResultHandler : public IIpsResultHandler {
public:
    // `callback` must outlive the handler.
    CapIpsResultHandler(uint64_t requestId, std::shared_ptr<RequestStateCtrler> reqStateCtrler,
                        QIRMsgCallback &callback, bool thermalEscape);
    ~CapIpsResultHandler() override = default;

    int32_t ProcessResult(const ImageEnhance::ImageEnhanceServerRet &ret) override;
    int32_t OnSuccess(std::shared_ptr<TrigProcCommand> command) override;
    int32_t OnError() override;
    int32_t OnAbort() override;
    int32_t OnPause() override;

private:
    const uint64_t m_requestId;
    const std::shared_ptr<RequestStateCtrler> m_reqStateCtrler;
    QIRMsgCallback &m_callback;
    const bool m_thermalEscape;
};
