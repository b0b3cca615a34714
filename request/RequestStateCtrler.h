#pragma once

// The state machine of one request handed in for processing. It records where
// the request stands and sends the request's one final message (its result or
// its error) to the message callback it is given. Created by the front ends
// through RequestStateCtrlerMgr, driven by the trigger-processing, abort and
// pause handlers and by the result handler, possibly from different threads.
//
// Every message callback is invoked with this controller's mutex held, so a
// callback must not call back into the same controller. The lock order with
// the manager is written in RequestStateCtrlerMgr.h.

#include <cstdint>

#include "common/QIRDefines.h"
#include "common/QIRMessage.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "request/RequestState.h"

class RequestStateCtrler {
public:
    RequestStateCtrler(uint64_t requestId, QIRReqType reqType);
    ~RequestStateCtrler();
    RequestStateCtrler(const RequestStateCtrler &) = delete;
    RequestStateCtrler &operator=(const RequestStateCtrler &) = delete;

    const char *ToString(RequestState state) const;
    uint64_t GetRequestId() const { return m_requestId; }

    bool IsAborted() const EXCLUDES(m_mutex);
    bool IsPause() const EXCLUDES(m_mutex);
    bool IsProcessing() const EXCLUDES(m_mutex);
    RequestState GetState() const EXCLUDES(m_mutex);
    ErrorCode GetErrorCode() const EXCLUDES(m_mutex);

    // PENDING to PROCESSING; false in any other state.
    bool ProcessStart() EXCLUDES(m_mutex);
    // PENDING to ABORTED or PROCESSING to ABORTING, and the abort error at once.
    void Abort(const QIRMsgCallback &callback) EXCLUDES(m_mutex);
    // PENDING to PAUSED or PROCESSING to PAUSING; the pause error goes out
    // from DoCallback.
    void Pause() EXCLUDES(m_mutex);
    // Unconditional; the caller decides that the transition makes sense.
    void ChangeStateTo(RequestState state, ErrorCode code) EXCLUDES(m_mutex);
    // PROCESSING to COMPLETE with the capture or the video result.
    void CallbackJpeg(const QIRMsgCallback &callback, const QIRMsgProcessDone &done) EXCLUDES(m_mutex);
    void CallbackVidDone(const QIRMsgCallback &callback, const QIRMsgVidProcessDone &done) EXCLUDES(m_mutex);
    // The executor's time-out: sends `msg` (its TIMEOUT error) unless the
    // request already has its final message, and leaves the request in
    // ERROR, so that a result of the overrunning run is refused and closing
    // sends nothing more.
    void CallbackTimeout(const QIRMsgCallback &callback, const QIRMsgDescriptor &msg) EXCLUDES(m_mutex);
    // Closes the controller: sends what is still owed and goes to END.
    void DoCallback(const QIRMsgCallback &callback) EXCLUDES(m_mutex);

private:
    bool CheckIfNeedInterrupt(RequestState processingState, RequestState pendingState, ErrorCode code)
        REQUIRES(m_mutex);
    void ChangeStateToImpl(RequestState state, ErrorCode code) REQUIRES(m_mutex);
    void DoCallbackError(const QIRMsgCallback &callback, ErrorCode code) REQUIRES(m_mutex);
    void SendResult(const QIRMsgCallback &callback, const QIRMsgDescriptor &msg) REQUIRES(m_mutex);

    mutable platform::Mutex m_mutex;
    const uint64_t m_requestId;
    RequestState m_state GUARDED_BY(m_mutex) = RequestState::PENDING;
    const QIRReqType m_reqType;
    ErrorCode m_errorCode GUARDED_BY(m_mutex) = ErrorCode::NONE;
    // Once an error message has left, no further error message does.
    bool m_isCallbackErrorDone GUARDED_BY(m_mutex) = false;
    // Once the result has left, no error message follows it.
    bool m_isCallbackResultDone GUARDED_BY(m_mutex) = false;
};
