/*
 * Carries one request from PENDING to END and guards its final message with two flags. Abort,
 * SendResult and DoCallback lock, choose the new state and take the message through TakeError or
 * TakeResult, which set the flags; Send then runs the callback with the mutex released.
 * ProcessStart has to come before a result, because SendResult refuses every state but PROCESSING.
 * DoCallback closes the request with the action that CLOSE_ACTIONS lists for its state.
 */
#include "request/RequestStateCtrler.h"

#include "platform/Log.h"

namespace {

// What closing the controller does in each state.
enum class CloseAction {
    END_QUIETLY,                 // the result or the abort error went out earlier
    SEND_STORED_THEN_END,        // the stored error is still owed
    END_NOT_FINISHED_THEN_SEND,  // no result came while processing
    SEND_PROCESS_FAILED,         // never started (or already closed): report a failure, keep the state
};

// Indexed by RequestState.
constexpr CloseAction CLOSE_ACTIONS[] = {
    CloseAction::SEND_PROCESS_FAILED,         // PENDING
    CloseAction::END_NOT_FINISHED_THEN_SEND,  // PROCESSING
    CloseAction::END_QUIETLY,                 // COMPLETE
    CloseAction::SEND_STORED_THEN_END,        // ERROR
    CloseAction::END_QUIETLY,                 // ABORTING
    CloseAction::END_QUIETLY,                 // ABORTED
    CloseAction::SEND_STORED_THEN_END,        // PAUSING
    CloseAction::SEND_STORED_THEN_END,        // PAUSED
    CloseAction::SEND_PROCESS_FAILED,         // END
};

// Values past END fall back to the action of PENDING, so an out-of-range state is never used to
// read beyond the table.
CloseAction CloseActionOf(RequestState state)
{
    const auto index = static_cast<uint32_t>(state);
    if (index >= sizeof(CLOSE_ACTIONS) / sizeof(CLOSE_ACTIONS[0])) {
        return CloseAction::SEND_PROCESS_FAILED;
    }
    return CLOSE_ACTIONS[index];
}

}  // namespace

RequestStateCtrler::RequestStateCtrler(uint64_t requestId, QIRReqType reqType)
    : m_requestId(requestId), m_reqType(reqType)
{
    IPS_LOGI("%{public}lx , requestId = %{public}lu, PENDING", platform::LogAddr(this), m_requestId);
}

// Sends nothing, having no callback: a request dropped before END just leaves an error line, so
// DoCallback has to run while a reference is still held. A close while PENDING keeps the state and
// is logged here too.
RequestStateCtrler::~RequestStateCtrler()
{
    platform::MutexLock lock(m_mutex);
    if (m_state != RequestState::END) {
        IPS_LOGE("%{public}lx , requestId = %{public}lu, state = %{public}s error", platform::LogAddr(this),
                 m_requestId, ToString(m_state));
    }
}

const char *RequestStateCtrler::ToString(RequestState state) const
{
    // The :: picks the free function; without it the member would call itself endlessly.
    return ::ToString(state);
}

bool RequestStateCtrler::IsAborted() const
{
    platform::MutexLock lock(m_mutex);
    return m_state == RequestState::ABORTED;
}

// Counts both pause states, whereas IsAborted holds only for ABORTED, the abort before the start.
bool RequestStateCtrler::IsPause() const
{
    platform::MutexLock lock(m_mutex);
    return m_state == RequestState::PAUSING || m_state == RequestState::PAUSED;
}

bool RequestStateCtrler::IsProcessing() const
{
    platform::MutexLock lock(m_mutex);
    return m_state == RequestState::PROCESSING;
}

RequestState RequestStateCtrler::GetState() const
{
    platform::MutexLock lock(m_mutex);
    return m_state;
}

// Takes the lock anew, so the code may belong to a later state than a GetState call just before it
// returned.
ErrorCode RequestStateCtrler::GetErrorCode() const
{
    platform::MutexLock lock(m_mutex);
    return m_errorCode;
}

bool RequestStateCtrler::ProcessStart()
{
    platform::MutexLock lock(m_mutex);
    if (m_state != RequestState::PENDING) {
        IPS_LOGW("%{public}lx , requestId = %{public}lu, state = %{public}s ProcessStart failed",
                 platform::LogAddr(this), m_requestId, ToString(m_state));
        return false;
    }
    ChangeStateToImpl(RequestState::PROCESSING, ErrorCode::NONE);
    return true;
}

void RequestStateCtrler::Abort(const QIRMsgCallback &callback)
{
    // Entering ABORTED/ABORTING promises that the abort error goes out, so
    // without a callback nothing may change.
    IPS_CHECK_RETURN(callback == nullptr);
    Owed owed;
    {
        platform::MutexLock lock(m_mutex);
        if (!CheckIfNeedInterrupt(RequestState::ABORTING, RequestState::ABORTED, ErrorCode::ABORT)) {
            IPS_GUARD_LOG("CheckIfNeedInterrupt(ABORTING, ABORTED, ErrorCode::ABORT) == false");
            return;
        }
        // Can be empty although the state changed: if DoCallback already reported PROCESS_FAILED
        // while PENDING, the abort sends nothing.
        owed = TakeError(ErrorCode::ABORT);
    }
    Send(callback, owed);
}

void RequestStateCtrler::Pause()
{
    platform::MutexLock lock(m_mutex);
    if (!CheckIfNeedInterrupt(RequestState::PAUSING, RequestState::PAUSED, ErrorCode::PAUSE)) {
        IPS_GUARD_LOG("CheckIfNeedInterrupt(PAUSING, PAUSED, ErrorCode::PAUSE) == false");
    }
}

// Leaves both final flags alone: an ERROR code stored here is sent by the next DoCallback, unless
// something final was decided before.
void RequestStateCtrler::ChangeStateTo(RequestState state, ErrorCode code)
{
    platform::MutexLock lock(m_mutex);
    ChangeStateToImpl(state, code);
}

void RequestStateCtrler::CallbackJpeg(const QIRMsgCallback &callback, const QIRMsgProcessDone &done)
{
    SendResult(callback, QIRMsgDescriptor::MakeProcessDone(done));
}

void RequestStateCtrler::CallbackVidDone(const QIRMsgCallback &callback, const QIRMsgVidProcessDone &done)
{
    SendResult(callback, QIRMsgDescriptor::MakeVidProcessDone(done));
}

void RequestStateCtrler::SendResult(const QIRMsgCallback &callback, const QIRMsgDescriptor &msg)
{
    IPS_CHECK_RETURN(callback == nullptr);
    Owed owed;
    {
        platform::MutexLock lock(m_mutex);
        // Also drops a result that arrives after Abort, Pause or a granted time-out, since each of
        // them left PROCESSING.
        if (m_state != RequestState::PROCESSING) {
            IPS_LOGE("%{public}lx , requestId = %{public}lu, state = %{public}s error", platform::LogAddr(this),
                     m_requestId, ToString(m_state));
            return;
        }
        owed = TakeResult(msg);
    }
    Send(callback, owed);
}

void RequestStateCtrler::CallbackTimeout(const QIRMsgCallback &callback, const QIRMsgDescriptor &msg)
{
    IPS_CHECK_RETURN(callback == nullptr);
    // The claim has released the mutex by the time it returns, and its flag already blocks other
    // errors, so the callback can run unlocked.
    if (ClaimTimeout()) {
        callback(msg);
    }
}

bool RequestStateCtrler::ClaimTimeout()
{
    platform::MutexLock lock(m_mutex);
    // A closed controller sent what it owed when it closed.
    if (m_isCallbackErrorDone || m_isCallbackResultDone || m_state == RequestState::END) {
        IPS_LOGI("%{public}lx , requestId = %{public}lu, state = %{public}s, final message already sent",
                 platform::LogAddr(this), m_requestId, ToString(m_state));
        return false;
    }
    ChangeStateToImpl(RequestState::ERROR, ErrorCode::TIMEOUT);
    // Set here rather than by TakeError because the caller brings its own message; DoCallback
    // later finds ERROR, gets nothing from TakeError and just goes to END.
    m_isCallbackErrorDone = true;
    return true;
}

void RequestStateCtrler::DoCallback(const QIRMsgCallback &callback)
{
    IPS_CHECK_RETURN(callback == nullptr);
    Owed owed;
    {
        platform::MutexLock lock(m_mutex);
        switch (CloseActionOf(m_state)) {
            case CloseAction::END_QUIETLY:
                ChangeStateToImpl(RequestState::END, ErrorCode::NONE);
                break;
            case CloseAction::SEND_STORED_THEN_END:
                // The code has to be taken first, because the change to END overwrites m_errorCode
                // with NONE. A paused request reports PAUSE this way.
                owed = TakeError(m_errorCode);
                ChangeStateToImpl(RequestState::END, ErrorCode::NONE);
                break;
            case CloseAction::END_NOT_FINISHED_THEN_SEND:
                ChangeStateToImpl(RequestState::END, ErrorCode::NOT_FINISHED);
                owed = TakeError(ErrorCode::NOT_FINISHED);
                break;
            case CloseAction::SEND_PROCESS_FAILED:
                // A PENDING request stays PENDING, so ProcessStart can still succeed afterwards;
                // the error flag then makes TakeResult refuse the result.
                owed = TakeError(ErrorCode::PROCESS_FAILED);
                break;
        }
    }
    Send(callback, owed);
}

// The first interruption wins: Abort on a PAUSED request gets false, so the state stays PAUSED and
// closing still sends PAUSE.
bool RequestStateCtrler::CheckIfNeedInterrupt(RequestState processingState, RequestState pendingState, ErrorCode code)
{
    if (m_state == RequestState::PENDING) {
        ChangeStateToImpl(pendingState, code);
        return true;
    }
    if (m_state == RequestState::PROCESSING) {
        ChangeStateToImpl(processingState, code);
        return true;
    }
    IPS_LOGI("%{public}lx , requestId = %{public}lu, state = %{public}s", platform::LogAddr(this), m_requestId,
             ToString(m_state));
    return false;
}

// Replaces state and code together, so each change drops the earlier code. The log line comes
// first, while m_state still holds the old state.
void RequestStateCtrler::ChangeStateToImpl(RequestState state, ErrorCode code)
{
    IPS_LOGI("%{public}lx, requestId = %{public}lu, %{public}s -> %{public}s ErrorCode:%{public}d",
             platform::LogAddr(this), m_requestId, ToString(m_state), ToString(state), static_cast<int32_t>(code));
    m_state = state;
    m_errorCode = code;
}

void RequestStateCtrler::Send(const QIRMsgCallback &callback, const Owed &owed)
{
    if (owed.has_value()) {
        callback(*owed);
    }
}

RequestStateCtrler::Owed RequestStateCtrler::TakeError(ErrorCode code)
{
    // The guard lines keep the texts operators know from the checks.
    if (m_isCallbackErrorDone) {
        IPS_GUARD_LOG("m_isCallbackErrorDone");
        return std::nullopt;
    }
    // The request already has its final message; an error after it would be
    // a second one.
    if (m_isCallbackResultDone) {
        IPS_GUARD_LOG("m_isCallbackResultDone");
        return std::nullopt;
    }
    m_isCallbackErrorDone = true;
    return QIRMsgDescriptor::MakeErrorFor(m_reqType, m_requestId, code);
}

// Does not test the result flag: a repeat is stopped in SendResult, as the first result moved the
// state to COMPLETE. A refused result leaves PROCESSING in place for DoCallback to close.
RequestStateCtrler::Owed RequestStateCtrler::TakeResult(const QIRMsgDescriptor &msg)
{
    // An error already went out while the request was pending (it can be
    // started afterwards); a result now would be a second final message.
    if (m_isCallbackErrorDone) {
        IPS_GUARD_LOG("m_isCallbackErrorDone");
        return std::nullopt;
    }
    ChangeStateToImpl(RequestState::COMPLETE, ErrorCode::NONE);
    m_isCallbackResultDone = true;
    return msg;
}
