#pragma once

// The state machine of one request handed in for processing. It records where
// the request stands and sends the request's one final message (its result or
// its error) to the message callback it is given. Created by the front ends
// through RequestStateCtrlerMgr, driven by the trigger-processing, abort and
// pause handlers and by the result handler, possibly from different threads.
//
// Each operation decides under this controller's mutex (the new state and the
// once-only final flag) and calls the message callback after releasing it, so
// a callback may call anything, this controller included. The decision is the
// promise: once a final message is decided, no other one is, even while the
// first is still on its way.

#include <cstdint>
#include <optional>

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
    // The executor's time-out: sends `msg` (its TIMEOUT error) when
    // ClaimTimeout grants it.
    void CallbackTimeout(const QIRMsgCallback &callback, const QIRMsgDescriptor &msg) EXCLUDES(m_mutex);
    // True when the time-out is the request's final message: nothing final
    // was decided before and the request is not closed. It then leaves the
    // request in ERROR, so that a result of the overrunning run is refused
    // and closing sends nothing more; the caller sends the TIMEOUT error.
    bool ClaimTimeout() EXCLUDES(m_mutex);
    // Closes the controller: sends what is still owed and goes to END.
    void DoCallback(const QIRMsgCallback &callback) EXCLUDES(m_mutex);

private:
    bool CheckIfNeedInterrupt(RequestState processingState, RequestState pendingState, ErrorCode code)
        REQUIRES(m_mutex);
    void ChangeStateToImpl(RequestState state, ErrorCode code) REQUIRES(m_mutex);
    // The message decided under the lock, sent by the caller after it.
    using Owed = std::optional<QIRMsgDescriptor>;
    static void Send(const QIRMsgCallback &callback, const Owed &owed);
    // The result of a processing request, refused in any other state.
    void SendResult(const QIRMsgCallback &callback, const QIRMsgDescriptor &msg) EXCLUDES(m_mutex);
    Owed TakeError(ErrorCode code) REQUIRES(m_mutex);
    Owed TakeResult(const QIRMsgDescriptor &msg) REQUIRES(m_mutex);

    mutable platform::Mutex m_mutex;
    const uint64_t m_requestId;
    RequestState m_state GUARDED_BY(m_mutex) = RequestState::PENDING;
    const QIRReqType m_reqType;
    ErrorCode m_errorCode GUARDED_BY(m_mutex) = ErrorCode::NONE;
    // Once an error message is decided, no further error message is.
    bool m_isCallbackErrorDone GUARDED_BY(m_mutex) = false;
    // Once the result is decided, no error message follows it.
    bool m_isCallbackResultDone GUARDED_BY(m_mutex) = false;
};
