/*
 * The tests drive a RequestStateCtrler through its public calls and check the state, the stored
 * error code, the messages handed to the callback and the log lines. MakeIn takes a new controller
 * to a start state and clears the log, a Recorder collects what the controller sends, and
 * ExpectMessage compares a message with the expected kind and code. A request owes its client one
 * final message, so many checks count messages rather than only look at their content. Several
 * tests move the controller to END before it goes out of scope, because destruction in another
 * state logs an error.
 */
#include "request/RequestStateCtrler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/QIRMessage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Watchdog.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using platform::LOG_WARN;

// Several expected log lines spell this id out as the literal 4242, so changing the value here
// means changing those strings too.
constexpr uint64_t REQUEST_ID = 4242;

// Formats an object's address through the same LogAddr helper the platform offers for logs, as
// lowercase hex without a prefix, so that an expected line names one exact controller. A 64-bit
// value takes at most 16 digits plus the terminator, which the 32-byte buffer holds.
std::string Addr(const void *object)
{
    char text[32] = {0};
    std::snprintf(text, sizeof(text), "%lx", platform::LogAddr(object));
    return text;
}

// Rebuilds the line logged for a state change. Its head has no space before the first comma,
// unlike the " , requestId" head of the state lines checked elsewhere, so the two formats can't
// share a helper. The id is read from the controller, which must therefore still be alive.
std::string TransitionLine(const RequestStateCtrler &ctrler, RequestState from, RequestState to, ErrorCode code)
{
    return Addr(&ctrler) + ", requestId = " + std::to_string(ctrler.GetRequestId()) + ", " + ToString(from) + " -> " +
           ToString(to) + " ErrorCode:" + std::to_string(static_cast<int>(code));
}

// The messages a controller sent, in order.
struct Recorder {
    std::vector<QIRMsgDescriptor> msgs;
    // The callable captures this Recorder by pointer, so the Recorder must stay in place and
    // outlive every use of it. Callables from several calls append to the same vector, which lets
    // a test count the messages of a whole sequence of calls.
    QIRMsgCallback Callback()
    {
        return [this](const QIRMsgDescriptor &msg) { msgs.push_back(msg); };
    }
};

// The one message a row expects, or none.
struct Expected {
    // When this is false, the table test only checks that nothing was recorded, and the other two
    // fields are not read.
    bool sent;
    QIRMsgType type;
    ErrorCode code;  // for error kinds
};
constexpr Expected NO_MESSAGE{false, QIRMsgType::ERROR, ErrorCode::NONE};
constexpr Expected Error(ErrorCode code)
{
    return {true, QIRMsgType::ERROR, code};
}
constexpr Expected VidError(ErrorCode code)
{
    return {true, QIRMsgType::VID_ERROR, code};
}
// The code in the two done constants is a filler: ExpectMessage compares codes only for the error
// kinds.
constexpr Expected DONE{true, QIRMsgType::PROCESS_DONE, ErrorCode::NONE};
constexpr Expected VID_DONE{true, QIRMsgType::VID_PROCESS_DONE, ErrorCode::NONE};

// The fields hold different values, so a controller that mixed up format, size and id would fail.
// ExpectMessage repeats 7, 1234 and 99 as literals, so both places must change together.
QIRMsgProcessDone SampleDone()
{
    return {REQUEST_ID, 7, 1234, 99, true};
}

QIRMsgVidProcessDone SampleVidDone()
{
    return {REQUEST_ID, 3, 5678};
}

// A wrong kind ends this helper before any payload field is read, since the payload member to look
// at depends on the kind. The fatal assertion leaves only the helper: the calling test records the
// failure and goes on.
void ExpectMessage(const QIRMsgDescriptor &msg, const Expected &expected, QIRReqType type)
{
    ASSERT_EQ(msg.msgType, expected.type);
    switch (expected.type) {
        case QIRMsgType::ERROR:
            EXPECT_EQ(msg.payload.error.requestId, REQUEST_ID);
            EXPECT_EQ(msg.payload.error.errorCode, expected.code);
            EXPECT_EQ(msg.msgInfo, "");
            // The request type decides which error kind is used. A VID request must get VID_ERROR,
            // so a plain ERROR for one is a failure even when its id and code are right.
            EXPECT_NE(type, QIRReqType::VID);
            break;
        case QIRMsgType::VID_ERROR:
            EXPECT_EQ(msg.payload.vidError.reqType, QIRReqType::VID);
            EXPECT_EQ(msg.payload.vidError.requestId, REQUEST_ID);
            EXPECT_EQ(msg.payload.vidError.errorCode, expected.code);
            EXPECT_EQ(msg.msgInfo, "");
            break;
        case QIRMsgType::PROCESS_DONE:
            EXPECT_EQ(msg.payload.processDone.uuid, REQUEST_ID);
            EXPECT_EQ(msg.payload.processDone.outputFormat, 7u);
            EXPECT_EQ(msg.payload.processDone.outputSize, 1234u);
            EXPECT_EQ(msg.payload.processDone.outputId, 99u);
            EXPECT_TRUE(msg.payload.processDone.isDegradedImage);
            EXPECT_EQ(msg.msgInfo, "ack jpeg request done");
            break;
        case QIRMsgType::VID_PROCESS_DONE:
            EXPECT_EQ(msg.payload.vidProcessDone.uuid, REQUEST_ID);
            EXPECT_EQ(msg.payload.vidProcessDone.result, 3);
            EXPECT_EQ(msg.payload.vidProcessDone.outputSize, 5678u);
            EXPECT_EQ(msg.msgInfo, "ack vid request done");
            break;
        default:
            ADD_FAILURE() << "unexpected kind " << static_cast<uint32_t>(msg.msgType);
    }
}

// The trace text prints these as numbers, so the order matters when reading a failure: "PENDING
// event 1 CAP" is an ABORT on a pending request, and 5 is CHANGE_STATE_TO.
enum class Event { PROCESS_START, ABORT, PAUSE, CALLBACK_JPEG, CALLBACK_VID_DONE, CHANGE_STATE_TO, DO_CALLBACK };

class RequestStateCtrlerTest : public ::testing::Test {
protected:
    // Brings a new controller into `state` the way the handlers do, then
    // forgets the messages and log lines of the way there.
    std::unique_ptr<RequestStateCtrler> MakeIn(RequestState state, QIRReqType type = QIRReqType::CAP)
    {
        auto ctrler = std::make_unique<RequestStateCtrler>(REQUEST_ID, type);
        // Messages sent on the way to the start state land here and are thrown away on return, so
        // a test's own Recorder starts empty. The controller itself still remembers that it has
        // sent them.
        Recorder setup;
        // The route matters as well as the final state. COMPLETE has already sent a result, and
        // ABORTING and ABORTED have already sent an error, while ERROR, PAUSING and PAUSED have
        // only stored a code that is still owed. ABORTING and ABORTED differ just in whether
        // ProcessStart came before Abort, and the same holds for PAUSING and PAUSED.
        switch (state) {
            case RequestState::PENDING:
                break;
            case RequestState::PROCESSING:
                EXPECT_TRUE(ctrler->ProcessStart());
                break;
            case RequestState::COMPLETE:
                EXPECT_TRUE(ctrler->ProcessStart());
                ctrler->CallbackJpeg(setup.Callback(), SampleDone());
                break;
            case RequestState::ERROR:
                // The table's close of an ERROR controller expects exactly this code back in its
                // message.
                ctrler->ChangeStateTo(RequestState::ERROR, ErrorCode::IPS_BUSY);
                break;
            case RequestState::ABORTING:
                EXPECT_TRUE(ctrler->ProcessStart());
                ctrler->Abort(setup.Callback());
                break;
            case RequestState::ABORTED:
                ctrler->Abort(setup.Callback());
                break;
            case RequestState::PAUSING:
                EXPECT_TRUE(ctrler->ProcessStart());
                ctrler->Pause();
                break;
            case RequestState::PAUSED:
                ctrler->Pause();
                break;
            case RequestState::END:
                // END is entered directly and nothing is sent on the way. That is why a later
                // DoCallback on this controller still sends PROCESS_FAILED, as the last row of the
                // table expects.
                ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
                break;
        }
        // This check is not fatal: if a route breaks, the test still receives a controller and
        // fails with the wrong start state named.
        EXPECT_EQ(ctrler->GetState(), state);
        // Drops the construction line and the transition lines of the setup, so that exact counts
        // in a test cover only its own calls.
        m_log.Clear();
        return ctrler;
    }

    // The controllers are locals of the test bodies and are destroyed before the fixture, so lines
    // logged by their destructors are still captured.
    testsupport::LogCapture m_log;
};

// Tests that loop over the states see only what is listed here, so a new state has to be added by
// hand, along with its name in StateNames.
const RequestState ALL_STATES[] = {
    RequestState::PENDING, RequestState::PROCESSING, RequestState::COMPLETE,
    RequestState::ERROR,   RequestState::ABORTING,   RequestState::ABORTED,
    RequestState::PAUSING, RequestState::PAUSED,     RequestState::END,
};

TEST_F(RequestStateCtrlerTest, ConstructionIsPendingWithoutError)
{
    RequestStateCtrler ctrler(REQUEST_ID, QIRReqType::CAP);
    EXPECT_EQ(ctrler.GetState(), RequestState::PENDING);
    EXPECT_EQ(ctrler.GetErrorCode(), ErrorCode::NONE);
    EXPECT_EQ(ctrler.GetRequestId(), REQUEST_ID);
    EXPECT_TRUE(m_log.Has(LOG_INFO, Addr(&ctrler) + " , requestId = 4242, PENDING"));
    ctrler.ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

TEST_F(RequestStateCtrlerTest, EveryRowOfTheTransitionTable)
{
    struct Row {
        RequestState from;
        Event event;
        QIRReqType type;
        RequestState to;
        ErrorCode code;
        Expected message;
        // Read only by CHANGE_STATE_TO rows. In those rows it equals `to`, and changeCode equals
        // `code`, because ChangeStateTo applies what it is given without a transition rule: even
        // END to PROCESSING is accepted.
        RequestState changeTo = RequestState::PENDING;  // for CHANGE_STATE_TO
        ErrorCode changeCode = ErrorCode::NONE;
    };
    using S = RequestState;
    using E = ErrorCode;
    const QIRReqType CAP = QIRReqType::CAP;
    const QIRReqType VID = QIRReqType::VID;
    // The DO_CALLBACK rows show the closing rule. COMPLETE, ABORTING and ABORTED close silently
    // because their message has left. ERROR, PAUSING and PAUSED send the stored code, after which
    // the code reads NONE. PROCESSING sends NOT_FINISHED and keeps that code. PENDING and END send
    // PROCESS_FAILED and stay where they are. For example, a paused VID request goes from PAUSED
    // with code PAUSE to END with code NONE and sends one VID_ERROR carrying PAUSE.
    const Row rows[] = {
        {S::PENDING, Event::PROCESS_START, CAP, S::PROCESSING, E::NONE, NO_MESSAGE},
        {S::PENDING, Event::ABORT, CAP, S::ABORTED, E::ABORT, Error(E::ABORT)},
        {S::PENDING, Event::ABORT, VID, S::ABORTED, E::ABORT, VidError(E::ABORT)},
        {S::PROCESSING, Event::ABORT, CAP, S::ABORTING, E::ABORT, Error(E::ABORT)},
        {S::PROCESSING, Event::ABORT, VID, S::ABORTING, E::ABORT, VidError(E::ABORT)},
        {S::PENDING, Event::PAUSE, CAP, S::PAUSED, E::PAUSE, NO_MESSAGE},
        {S::PROCESSING, Event::PAUSE, VID, S::PAUSING, E::PAUSE, NO_MESSAGE},
        {S::PROCESSING, Event::CALLBACK_JPEG, CAP, S::COMPLETE, E::NONE, DONE},
        {S::PROCESSING, Event::CALLBACK_VID_DONE, VID, S::COMPLETE, E::NONE, VID_DONE},
        {S::PENDING, Event::CHANGE_STATE_TO, CAP, S::ERROR, E::IPS_BUSY, NO_MESSAGE, S::ERROR, E::IPS_BUSY},
        {S::PROCESSING, Event::CHANGE_STATE_TO, CAP, S::ERROR, E::HIGH_THERMAL, NO_MESSAGE, S::ERROR, E::HIGH_THERMAL},
        {S::PROCESSING, Event::CHANGE_STATE_TO, CAP, S::ERROR, E::PROCESS_FAILED, NO_MESSAGE, S::ERROR,
         E::PROCESS_FAILED},
        {S::PROCESSING, Event::CHANGE_STATE_TO, CAP, S::ERROR, E::GENERATOR_FAILED, NO_MESSAGE, S::ERROR,
         E::GENERATOR_FAILED},
        {S::END, Event::CHANGE_STATE_TO, CAP, S::PROCESSING, E::TIMEOUT, NO_MESSAGE, S::PROCESSING, E::TIMEOUT},
        {S::COMPLETE, Event::CHANGE_STATE_TO, CAP, S::PENDING, E::NONE, NO_MESSAGE, S::PENDING, E::NONE},
        {S::ABORTED, Event::CHANGE_STATE_TO, CAP, S::PAUSING, E::PAUSE, NO_MESSAGE, S::PAUSING, E::PAUSE},
        {S::COMPLETE, Event::DO_CALLBACK, CAP, S::END, E::NONE, NO_MESSAGE},
        {S::ABORTING, Event::DO_CALLBACK, CAP, S::END, E::NONE, NO_MESSAGE},
        {S::ABORTED, Event::DO_CALLBACK, CAP, S::END, E::NONE, NO_MESSAGE},
        {S::ERROR, Event::DO_CALLBACK, CAP, S::END, E::NONE, Error(E::IPS_BUSY)},
        {S::PAUSING, Event::DO_CALLBACK, CAP, S::END, E::NONE, Error(E::PAUSE)},
        {S::PAUSED, Event::DO_CALLBACK, CAP, S::END, E::NONE, Error(E::PAUSE)},
        {S::PAUSED, Event::DO_CALLBACK, VID, S::END, E::NONE, VidError(E::PAUSE)},
        {S::PROCESSING, Event::DO_CALLBACK, CAP, S::END, E::NOT_FINISHED, Error(E::NOT_FINISHED)},
        {S::PROCESSING, Event::DO_CALLBACK, VID, S::END, E::NOT_FINISHED, VidError(E::NOT_FINISHED)},
        {S::PENDING, Event::DO_CALLBACK, CAP, S::PENDING, E::NONE, Error(E::PROCESS_FAILED)},
        {S::END, Event::DO_CALLBACK, CAP, S::END, E::NONE, Error(E::PROCESS_FAILED)},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(ToString(row.from)) + " event " + std::to_string(static_cast<int>(row.event)) +
                     (row.type == VID ? " VID" : " CAP"));
        auto ctrler = MakeIn(row.from, row.type);
        Recorder recorder;
        switch (row.event) {
            case Event::PROCESS_START:
                EXPECT_TRUE(ctrler->ProcessStart());
                break;
            case Event::ABORT:
                ctrler->Abort(recorder.Callback());
                break;
            case Event::PAUSE:
                ctrler->Pause();
                break;
            case Event::CALLBACK_JPEG:
                ctrler->CallbackJpeg(recorder.Callback(), SampleDone());
                break;
            case Event::CALLBACK_VID_DONE:
                ctrler->CallbackVidDone(recorder.Callback(), SampleVidDone());
                break;
            case Event::CHANGE_STATE_TO:
                ctrler->ChangeStateTo(row.changeTo, row.changeCode);
                break;
            case Event::DO_CALLBACK:
                ctrler->DoCallback(recorder.Callback());
                break;
        }
        EXPECT_EQ(ctrler->GetState(), row.to);
        EXPECT_EQ(ctrler->GetErrorCode(), row.code);
        if (row.message.sent) {
            // Fatal on purpose, since the next line indexes the first message and would read past
            // the end of an empty vector.
            ASSERT_EQ(recorder.msgs.size(), 1u);
            ExpectMessage(recorder.msgs[0], row.message, row.type);
        } else {
            EXPECT_TRUE(recorder.msgs.empty());
        }
        // Rows that stay in their state, such as closing a PENDING or an END controller, make no
        // demand about a transition line.
        if (row.from != row.to || row.event == Event::CHANGE_STATE_TO) {
            EXPECT_TRUE(m_log.Has(LOG_INFO, TransitionLine(*ctrler, row.from, row.to, row.code)));
        }
        ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
    }
}

// Every call that a state does not allow changes nothing, sends nothing and
// leaves its log line.
TEST_F(RequestStateCtrlerTest, ForbiddenCallsChangeNothingInEveryState)
{
    for (RequestState state : ALL_STATES) {
        SCOPED_TRACE(ToString(state));
        // Abort and Pause are accepted only from these two states. The other seven must refuse
        // both.
        const bool interruptible = state == RequestState::PENDING || state == RequestState::PROCESSING;
        auto ctrler = MakeIn(state);
        // The code on arrival differs by state, for example IPS_BUSY in ERROR and PAUSE in PAUSED,
        // so the final check compares with this copy and not with NONE.
        const ErrorCode code = ctrler->GetErrorCode();
        const std::string head = Addr(ctrler.get()) + " , requestId = 4242, state = " + ToString(state);
        Recorder recorder;

        if (state != RequestState::PENDING) {
            EXPECT_FALSE(ctrler->ProcessStart());
            EXPECT_TRUE(m_log.Has(LOG_WARN, head + " ProcessStart failed"));
        }
        if (state != RequestState::PROCESSING) {
            ctrler->CallbackJpeg(recorder.Callback(), SampleDone());
            ctrler->CallbackVidDone(recorder.Callback(), SampleVidDone());
            // Each of the two result calls logs one refusal. Both are made on a CAP request, video
            // result included, because here the state alone is what turns them away.
            EXPECT_EQ(m_log.Count(LOG_ERROR, head + " error"), 2u);
        }
        if (!interruptible) {
            ctrler->Abort(recorder.Callback());
            // The logged text is the failed condition itself. Its first two arguments are the
            // targets for a request that is PROCESSING and for one that is still PENDING, in that
            // order.
            EXPECT_TRUE(
                m_log.Has(LOG_ERROR, "CheckIfNeedInterrupt(ABORTING, ABORTED, ErrorCode::ABORT) == false is true!"));
            ctrler->Pause();
            EXPECT_TRUE(
                m_log.Has(LOG_ERROR, "CheckIfNeedInterrupt(PAUSING, PAUSED, ErrorCode::PAUSE) == false is true!"));
            // Abort and Pause each write one INFO line with the current state even when they are
            // then refused, which gives two.
            EXPECT_EQ(m_log.Count(LOG_INFO, head), 2u);
        }
        EXPECT_EQ(ctrler->GetState(), state);
        EXPECT_EQ(ctrler->GetErrorCode(), code);
        EXPECT_TRUE(recorder.msgs.empty());
        ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
    }
}

// The queries are not symmetric: IsPause is true for both PAUSING and PAUSED, but IsAborted is
// true for ABORTED alone. Code that needs to notice an abort during processing can't rely on
// IsAborted.
TEST_F(RequestStateCtrlerTest, StateQueries)
{
    struct QueryCase {
        RequestState state;
        bool aborted;
        bool paused;
        bool processing;
    };
    const QueryCase cases[] = {
        {RequestState::PENDING, false, false, false},  {RequestState::PROCESSING, false, false, true},
        {RequestState::COMPLETE, false, false, false}, {RequestState::ERROR, false, false, false},
        {RequestState::ABORTING, false, false, false}, {RequestState::ABORTED, true, false, false},
        {RequestState::PAUSING, false, true, false},   {RequestState::PAUSED, false, true, false},
        {RequestState::END, false, false, false},
    };
    for (const QueryCase &c : cases) {
        SCOPED_TRACE(ToString(c.state));
        auto ctrler = MakeIn(c.state);
        EXPECT_EQ(ctrler->IsAborted(), c.aborted);
        EXPECT_EQ(ctrler->IsPause(), c.paused);
        EXPECT_EQ(ctrler->IsProcessing(), c.processing);
        ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
    }
}

TEST_F(RequestStateCtrlerTest, StateNames)
{
    // The index of a name is the numeric value of its state, so this list pins the enum's
    // numbering as well as the texts.
    const char *names[] = {"PENDING", "PROCESSING", "COMPLETE", "ERROR", "ABORTING",
                           "ABORTED", "PAUSING",    "PAUSED",   "END"};
    RequestStateCtrler ctrler(REQUEST_ID, QIRReqType::CAP);
    for (uint32_t value = 0; value < 9; ++value) {
        EXPECT_STREQ(ToString(static_cast<RequestState>(value)), names[value]);
        EXPECT_STREQ(ctrler.ToString(static_cast<RequestState>(value)), names[value]);
    }
    // 9 is the first value past END, and 0xFFFFFFFF below is the largest 32-bit one. Both must
    // give the fallback text instead of an out-of-range lookup.
    EXPECT_STREQ(ToString(static_cast<RequestState>(9)), "UNKNOW");
    EXPECT_STREQ(ctrler.ToString(static_cast<RequestState>(9)), "UNKNOW");
    EXPECT_STREQ(ToString(static_cast<RequestState>(0xFFFFFFFFu)), "UNKNOW");
    EXPECT_EQ(sizeof(RequestState), 4u);
    ctrler.ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

TEST_F(RequestStateCtrlerTest, AbortOfPendingSendsAtOnceAndClosesSilently)
{
    auto ctrler = MakeIn(RequestState::PENDING);
    Recorder recorder;
    ctrler->Abort(recorder.Callback());
    ASSERT_EQ(recorder.msgs.size(), 1u);
    ExpectMessage(recorder.msgs[0], Error(ErrorCode::ABORT), QIRReqType::CAP);
    EXPECT_TRUE(ctrler->IsAborted());
    EXPECT_FALSE(ctrler->ProcessStart());

    // The abort error left inside Abort itself, so closing only moves the state to END and the
    // count stays at one.
    ctrler->DoCallback(recorder.Callback());
    EXPECT_EQ(ctrler->GetState(), RequestState::END);
    EXPECT_EQ(recorder.msgs.size(), 1u);
}

TEST_F(RequestStateCtrlerTest, AbortWhileProcessingRefusesTheLateResult)
{
    auto ctrler = MakeIn(RequestState::PROCESSING);
    Recorder recorder;
    ctrler->Abort(recorder.Callback());
    ASSERT_EQ(recorder.msgs.size(), 1u);
    ExpectMessage(recorder.msgs[0], Error(ErrorCode::ABORT), QIRReqType::CAP);
    EXPECT_FALSE(ctrler->IsAborted());  // ABORTING does not count

    // The result arrives after the abort, when the state is ABORTING and no longer PROCESSING, so
    // it is refused with a log line and the client keeps the abort error as its only message.
    ctrler->CallbackJpeg(recorder.Callback(), SampleDone());
    EXPECT_TRUE(m_log.Has(LOG_ERROR, Addr(ctrler.get()) + " , requestId = 4242, state = ABORTING error"));
    ctrler->DoCallback(recorder.Callback());
    EXPECT_EQ(ctrler->GetState(), RequestState::END);
    EXPECT_EQ(recorder.msgs.size(), 1u);
}

TEST_F(RequestStateCtrlerTest, PauseOfPendingSendsThePauseErrorOnClose)
{
    auto ctrler = MakeIn(RequestState::PENDING);
    Recorder recorder;
    // Pause takes no callback, so it can only store the PAUSE code. The message has to wait for
    // DoCallback, unlike Abort, which sends at once.
    ctrler->Pause();
    EXPECT_TRUE(ctrler->IsPause());
    EXPECT_TRUE(recorder.msgs.empty());
    ctrler->DoCallback(recorder.Callback());
    ASSERT_EQ(recorder.msgs.size(), 1u);
    ExpectMessage(recorder.msgs[0], Error(ErrorCode::PAUSE), QIRReqType::CAP);
    EXPECT_EQ(ctrler->GetState(), RequestState::END);
}

TEST_F(RequestStateCtrlerTest, ErrorMessageLeavesOnlyOnce)
{
    auto ctrler = MakeIn(RequestState::PENDING);
    Recorder recorder;
    ctrler->Abort(recorder.Callback());
    // Forcing ERROR over ABORTED makes the close try to send PROCESS_FAILED. The record that an
    // error has already left stops it, while the state still reaches END.
    ctrler->ChangeStateTo(RequestState::ERROR, ErrorCode::PROCESS_FAILED);
    ctrler->DoCallback(recorder.Callback());
    ASSERT_EQ(recorder.msgs.size(), 1u);
    ExpectMessage(recorder.msgs[0], Error(ErrorCode::ABORT), QIRReqType::CAP);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_isCallbackErrorDone is true!"));
    EXPECT_EQ(ctrler->GetState(), RequestState::END);

    // Closing an ended controller again would owe a failure, but one error left already.
    ctrler->DoCallback(recorder.Callback());
    EXPECT_EQ(recorder.msgs.size(), 1u);
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_isCallbackErrorDone is true!"), 2u);
}

TEST_F(RequestStateCtrlerTest, CloseOfNeverStartedRequestKeepsItPendingAndDestructionComplains)
{
    Recorder recorder;
    std::string addr;
    {
        RequestStateCtrler ctrler(REQUEST_ID, QIRReqType::CAP);
        // The address is saved while the object exists, because the line to look for is written by
        // the destructor at the end of this block.
        addr = Addr(&ctrler);
        ctrler.DoCallback(recorder.Callback());
        EXPECT_EQ(ctrler.GetState(), RequestState::PENDING);
        ASSERT_EQ(recorder.msgs.size(), 1u);
        ExpectMessage(recorder.msgs[0], Error(ErrorCode::PROCESS_FAILED), QIRReqType::CAP);
    }
    EXPECT_TRUE(m_log.Has(LOG_ERROR, addr + " , requestId = 4242, state = PENDING error"));
}

TEST_F(RequestStateCtrlerTest, DestructionIsQuietOnlyAtEnd)
{
    for (RequestState state : ALL_STATES) {
        SCOPED_TRACE(ToString(state));
        auto ctrler = MakeIn(state);
        // Built before the reset, which destroys the controller and clears the pointer that Addr
        // needs.
        const std::string line = Addr(ctrler.get()) + " , requestId = 4242, state = " + ToString(state) + " error";
        ctrler.reset();
        EXPECT_EQ(m_log.Count(LOG_ERROR, line), state == RequestState::END ? 0u : 1u);
        // Counts all ERROR lines, so destruction outside END must log this one complaint and
        // nothing else at that level.
        EXPECT_EQ(m_log.Messages(LOG_ERROR).size(), state == RequestState::END ? 0u : 1u);
        m_log.Clear();
    }
}

// A result followed by an error would give the client two final messages.
TEST_F(RequestStateCtrlerTest, NoErrorAfterTheResult)
{
    auto ctrler = MakeIn(RequestState::PROCESSING);
    Recorder recorder;
    ctrler->CallbackJpeg(recorder.Callback(), SampleDone());
    // Both closes below would owe PROCESS_FAILED, the first from ERROR and the second from END.
    // The earlier result blocks each of them, hence two refusal lines and still a single message.
    ctrler->ChangeStateTo(RequestState::ERROR, ErrorCode::PROCESS_FAILED);
    ctrler->DoCallback(recorder.Callback());
    EXPECT_EQ(ctrler->GetState(), RequestState::END);
    ctrler->DoCallback(recorder.Callback());
    ASSERT_EQ(recorder.msgs.size(), 1u);
    ExpectMessage(recorder.msgs[0], DONE, QIRReqType::CAP);
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_isCallbackResultDone is true!"), 2u);
}

// Closing a pending request sends its failure but keeps it PENDING, so it can
// still be started; its result must not follow the failure.
TEST_F(RequestStateCtrlerTest, NoResultAfterAnError)
{
    auto ctrler = MakeIn(RequestState::PENDING);
    Recorder recorder;
    ctrler->DoCallback(recorder.Callback());
    EXPECT_TRUE(ctrler->ProcessStart());
    // The state is PROCESSING, so these two calls pass the state check and are stopped only by the
    // error already sent. They must also leave the state alone, which is why it is still
    // PROCESSING afterwards.
    ctrler->CallbackJpeg(recorder.Callback(), SampleDone());
    ctrler->CallbackVidDone(recorder.Callback(), SampleVidDone());
    ASSERT_EQ(recorder.msgs.size(), 1u);
    ExpectMessage(recorder.msgs[0], Error(ErrorCode::PROCESS_FAILED), QIRReqType::CAP);
    EXPECT_EQ(ctrler->GetState(), RequestState::PROCESSING);
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_isCallbackErrorDone is true!"), 2u);
    ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

// An empty callback would stop the process; the call is refused before any
// state is entered that promises a sent message.
TEST_F(RequestStateCtrlerTest, EmptyCallbackChangesNothing)
{
    const QIRMsgCallback empty;
    auto pending = MakeIn(RequestState::PENDING);
    auto processing = MakeIn(RequestState::PROCESSING);
    pending->Abort(empty);
    pending->DoCallback(empty);
    EXPECT_EQ(pending->GetState(), RequestState::PENDING);
    processing->CallbackJpeg(empty, SampleDone());
    processing->CallbackVidDone(empty, SampleVidDone());
    processing->DoCallback(empty);
    EXPECT_EQ(processing->GetState(), RequestState::PROCESSING);
    // Two refusals come from the pending controller and three from the processing one. Both
    // controllers were made before the first call, since MakeIn clears the log.
    EXPECT_EQ(m_log.Count(LOG_ERROR, "callback == nullptr is true!"), 5u);

    // The request still gets its message once a real callback comes.
    Recorder recorder;
    // NOT_FINISHED arriving here shows that the refused calls did not mark a message as sent.
    processing->DoCallback(recorder.Callback());
    ASSERT_EQ(recorder.msgs.size(), 1u);
    ExpectMessage(recorder.msgs[0], Error(ErrorCode::NOT_FINISHED), QIRReqType::CAP);
    pending->ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

// The message leaves after the controller's mutex is released: the callback
// may query and close the same controller, sees the state that was decided,
// and its own close sends nothing more.
TEST_F(RequestStateCtrlerTest, CallbackMayCallBackIntoTheSameController)
{
    using Send = std::function<void(RequestStateCtrler &, const QIRMsgCallback &)>;
    struct Case {
        const char *name;
        RequestState from;
        Send send;
        // The state the callback must observe while the message is being delivered, so the
        // transition has to be complete before the controller calls out.
        RequestState seen;
    };
    const Case cases[] = {
        {"abort of pending", RequestState::PENDING,
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.Abort(cb); }, RequestState::ABORTED},
        {"abort while processing", RequestState::PROCESSING,
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.Abort(cb); }, RequestState::ABORTING},
        {"result", RequestState::PROCESSING,
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.CallbackJpeg(cb, SampleDone()); },
         RequestState::COMPLETE},
        {"video result", RequestState::PROCESSING,
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.CallbackVidDone(cb, SampleVidDone()); },
         RequestState::COMPLETE},
        {"time-out", RequestState::PROCESSING,
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) {
             c.CallbackTimeout(cb, QIRMsgDescriptor::MakeError(REQUEST_ID, ErrorCode::TIMEOUT));
         },
         RequestState::ERROR},
        {"close while processing", RequestState::PROCESSING,
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.DoCallback(cb); }, RequestState::END},
        {"close with a stored error", RequestState::ERROR,
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.DoCallback(cb); }, RequestState::END},
    };
    // If the controller still held its mutex while calling out, the GetState inside the callback
    // could block forever. The watchdog is there to bound that wait.
    testsupport::Watchdog watchdog("a callback into its own state controller", std::chrono::seconds(20));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<RequestStateCtrler> ctrler = MakeIn(c.from);
        Recorder recorder;
        std::vector<RequestState> seen;
        const QIRMsgCallback reentering = [&](const QIRMsgDescriptor &msg) {
            recorder.msgs.push_back(msg);
            seen.push_back(ctrler->GetState());
            EXPECT_FALSE(ctrler->IsProcessing());
            // The inner close is given the plain recording callback, not this one. An extra
            // message would then raise the count in recorder.msgs without recursing or adding to
            // `seen`.
            ctrler->DoCallback(recorder.Callback());
        };
        c.send(*ctrler, reentering);
        EXPECT_EQ(recorder.msgs.size(), 1u);
        EXPECT_EQ(seen, std::vector<RequestState>{c.seen});
        ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
    }
}

}  // namespace
