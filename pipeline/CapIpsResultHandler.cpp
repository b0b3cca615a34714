#include "pipeline/CapIpsResultHandler.h"

#include <utility>

#include "common/ImageTrace.h"
#include "platform/Log.h"
#include "request/RequestStateCtrler.h"

CapIpsResultHandler::CapIpsResultHandler(uint64_t requestId, std::shared_ptr<RequestStateCtrler> reqStateCtrler,
                                         QIRMsgCallback &callback, bool thermalEscape)
    : m_requestId(requestId),
      m_reqStateCtrler(std::move(reqStateCtrler)),
      m_callback(callback),
      m_thermalEscape(thermalEscape)
{
    IPS_LOGD("enter");
}

int32_t CapIpsResultHandler::ProcessResult(const ImageEnhance::ImageEnhanceServerRet &ret)
{
    yx::ImageTrace::End(m_requestId, yx::ImageTracePhases::RESULT);
    // A failed record carries no image: sent as done it would report the
    // failure as success and, being final, hide the error that follows.
    if (ret.status == ImageEnhance::ImageEnhanceServerRet::FAILED_RESULT_STATUS) {
        IPS_LOGE("result of %{public}lu failed, no done message", m_requestId);
        return 0;
    }
    QIRMsgProcessDone done{};
    done.uuid = m_requestId;
    done.outputFormat = ret.outputFormat;
    done.outputSize = ret.outputSize;
    done.outputId = ret.outputId;
    done.isDegradedImage = m_thermalEscape;
    // Accepted by the state controller only while the request is processing.
    m_reqStateCtrler->CallbackJpeg(QIRMsgCallback(m_callback), done);
    return 0;
}

int32_t CapIpsResultHandler::OnSuccess(std::shared_ptr<TrigProcCommand>)
{
    return 0;
}

int32_t CapIpsResultHandler::OnError()
{
    m_reqStateCtrler->ChangeStateTo(RequestState::ERROR, ErrorCode::PROCESS_FAILED);
    return 0;
}

// The state controller reports abort and pause itself.
int32_t CapIpsResultHandler::OnAbort()
{
    return 0;
}

int32_t CapIpsResultHandler::OnPause()
{
    return 0;
}
