/*
 * Drives a RequestHandler directly and checks which final message each way through Execute gives
 * the request. A test stores a capture and creates its state controller, adds heat, a busy flag,
 * an abort, a pause or a server failure as needed, and hands a command to a handler; messages and
 * log lines are examined afterwards. The controller has to exist before Execute, since without one
 * nothing is sent. Two tests call ExecuteCore themselves to see its return value, and so must
 * start and end the controller on their own.
 */
#include "executor/handlers/RequestHandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/IQIRCommand.h"
#include "host/ips-server/IpsServerControl.h"
#include "image_enhance/QirNativeHandle.h"
#include "pipeline/CapIpsResultHandler.h"
#include "platform/Parameter.h"
#include "request/RequestStateCtrler.h"
#include "tests/pipeline/PipelineTest.h"
#include "tests/pipeline/ScriptedGenerator.h"
#include "tests/support/StageFiles.h"

namespace {

using namespace std::chrono_literals;
using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;

// The capture side's busy flag as a trigger command carries it.
struct BusyGate {
    explicit BusyGate(int32_t initial) : flag(initial) {}
    // The command is given addresses only, so the gate has to outlive the run; the tests declare
    // it before the command.
    void AttachTo(TrigProcCommand &command)
    {
        command.m_ipsBusyMutex = &mutex;
        command.m_ipsBusyCond = &cond;
        command.m_ipsBusyFlag = &flag;
    }
    void Clear()
    {
        // Changes the flag under the mutex the command carries, so the change cannot slip in
        // between a waiter's look at the flag and its going to sleep, where the notify would be
        // lost.
        std::lock_guard<std::mutex> lock(mutex);
        flag = 0;
        cond.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cond;
    int32_t flag;
};

class RequestHandlerTest : public testsupport::PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        // One callback per test: handlers and controllers given it report into the same
        // m_messages, so Final also catches a second message sent by a controller.
        m_callback = m_messages.Callback();
    }

    // A handler whose thermal re-check does not sleep but runs `onSleep`.
    std::unique_ptr<RequestHandler> Handler(std::function<void()> onSleep = nullptr,
                                            std::chrono::milliseconds busyWait = 50ms,
                                            RequestHandler::GeneratorFactory generatorFactory = nullptr)
    {
        RequestHandler::Waits waits;
        waits.ipsBusy = busyWait;
        // Takes the place of the sleep: adds the requested time to m_slept, runs onSleep if there
        // is one, and returns. It captures the fixture, so a handler must not outlive its test.
        waits.sleep = [this, onSleep](std::chrono::milliseconds slept) {
            m_slept += slept;
            if (onSleep) {
                onSleep();
            }
        };
        auto handler = std::make_unique<RequestHandler>("RequestHandler", waits, std::move(generatorFactory));
        EXPECT_EQ(handler->Initialize(), 0);
        return handler;
    }

    std::shared_ptr<TrigProcCommand> Command(uint64_t id)
    {
        // The fixture keeps a weak reference only, so after this method returns it is the command
        // that keeps the handle alive. Each call points m_handle at the new handle, so execute a
        // command before making the next one.
        auto handle = std::make_shared<QirNativeHandle>(Path("/handle"), O_CREAT | O_RDWR);
        m_handle = handle;
        const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return std::make_shared<TrigProcCommand>(id, now, JobQueueType::HIGHEST, QIRReqType::CAP, handle);
    }

    // Runs one command for a request with a state controller and checks what
    // every path guarantees: the handle released, the controller removed.
    void Execute(RequestHandler &handler, std::shared_ptr<TrigProcCommand> command)
    {
        EXPECT_EQ(handler.Execute(command, m_callback), 0);
        // The command is still held here, so m_handle can have expired only if the handler made
        // the command itself let go of the handle.
        EXPECT_TRUE(m_handle.expired());
        EXPECT_EQ(Ctrlers().GetCtrler(command->m_uuid), nullptr);
    }

    // The one final message of the request.
    QIRMsgDescriptor Final(uint64_t id)
    {
        std::vector<QIRMsgDescriptor> finals = m_messages.Finals(id);
        EXPECT_EQ(finals.size(), 1u);
        // The default descriptor lets a test without a message fail at the count above instead of
        // indexing an empty vector.
        return finals.empty() ? QIRMsgDescriptor() : finals[0];
    }

    void ExpectError(uint64_t id, ErrorCode code)
    {
        QIRMsgDescriptor msg = Final(id);
        EXPECT_EQ(msg.msgType, QIRMsgType::ERROR);
        EXPECT_EQ(msg.payload.error.errorCode, code);
    }

    // Stores a capture and creates the state controller that Execute needs in order to send
    // anything, then returns the id. Pass written when the pixels are to be compared.
    uint64_t StoredRequest(uint32_t frames, capturewriter::WrittenCapture *written = nullptr)
    {
        capturewriter::CaptureOptions options = Capture(frames, {1, 2, 3});
        capturewriter::WrittenCapture stored = StoreCapture(options);
        if (written != nullptr) {
            *written = stored;
        }
        Ctrlers().CreateCtrler(options.requestId);
        return options.requestId;
    }

    testsupport::MessageLog m_messages;
    QIRMsgCallback m_callback;
    std::weak_ptr<QirNativeHandle> m_handle;
    // Sum of the sleeps asked for by the handlers of a test; loops that look at it set it back to
    // zero for each case.
    std::chrono::milliseconds m_slept{0};
};

TEST_F(RequestHandlerTest, StoredCaptureEndsWithOneDoneMessageOfTheMergedOutput)
{
    capturewriter::WrittenCapture written;
    const uint64_t id = StoredRequest(3, &written);
    auto handler = Handler();
    Execute(*handler, Command(id));
    QIRMsgDescriptor msg = Final(id);
    ASSERT_EQ(msg.msgType, QIRMsgType::PROCESS_DONE);
    EXPECT_FALSE(msg.payload.processDone.isDegradedImage);
    ImageEnhance::IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(msg.payload.processDone.outputId, output));
    EXPECT_EQ(output.pixels, capturewriter::CaptureWriter::MeanOf(written.framePixels));
    EXPECT_TRUE(m_log.InOrder({"start process request:" + std::to_string(id), "ExecuteCore success", "success end"}));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "no ips busy limit"));
    EXPECT_EQ(m_slept.count(), 0);
}

struct RunFailure {
    const char *name;
    std::function<void()> arrange;
};

// The cases break the run at different stages, from opening the session to stopping the bridge.
// The request ends with the same code for all of them; the stage is not told apart in the message.
TEST_F(RequestHandlerTest, FailedRunsEndWithOneProcessFailedError)
{
    const RunFailure cases[] = {
        {"frame fails", [] { IpsServerControl::FailFrame(1); }},
        {"failed result record", [] { IpsServerControl::AnswerFailed(true); }},
        {"session refused", [] { IpsServerControl::FailOperation(IpsOp::GET_SESSION); }},
        {"load request refused", [] { IpsServerControl::FailOperation(IpsOp::LOAD_REQUEST); }},
        {"bridge does not stop", [] { IpsServerControl::FailOperation(IpsOp::BRIDGE_STOP); }},
    };
    for (const RunFailure &c : cases) {
        SCOPED_TRACE(c.name);
        IpsServerControl::Reset();
        // The log is shared by the cases; left uncleared, the "ExecuteCore failed" of the first
        // case would satisfy the check in the later ones.
        m_log.Clear();
        c.arrange();
        const uint64_t id = StoredRequest(3);
        auto handler = Handler();
        Execute(*handler, Command(id));
        ExpectError(id, ErrorCode::PROCESS_FAILED);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "ExecuteCore failed"));
    }
}

TEST_F(RequestHandlerTest, RequestThatCannotBeLoadedEndsWithGeneratorFailed)
{
    // A controller for an id the store does not hold, and one whose record is damaged.
    const uint64_t unknown = NextId();
    Ctrlers().CreateCtrler(unknown);
    const uint64_t damaged = NextId();
    WriteFile(capturewriter::CaptureWriter::RecordPath(damaged), testsupport::StoredFile("\x01\x02"));
    ASSERT_NE(Store().CreateRequestData(damaged), nullptr);
    m_stored.push_back(damaged);
    Ctrlers().CreateCtrler(damaged);
    auto handler = Handler();
    for (uint64_t id : {unknown, damaged}) {
        SCOPED_TRACE(id);
        Execute(*handler, Command(id));
        ExpectError(id, ErrorCode::GENERATOR_FAILED);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "data generator get failed for " + std::to_string(id)));
    }
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "qir request is null"));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 0u);
}

TEST_F(RequestHandlerTest, RequestWithoutStateControllerSendsNothing)
{
    auto handler = Handler();
    // Without a controller the handler stops early: it logs, returns 0 and sends no message, not
    // even an error.
    EXPECT_EQ(handler->Execute(Command(NextId()), m_callback), 0);
    EXPECT_TRUE(m_messages.Messages().empty());
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "!requestStateCtrler is true, return 0!"));
    // An AbortCommand is not a TrigProcCommand, so the handler ends up with no command to work on
    // and returns 0 as above.
    EXPECT_EQ(handler->Execute(std::make_shared<AbortCommand>(1), m_callback), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "!command is true, return 0!"));
}

TEST_F(RequestHandlerTest, RequestAbortedBeforeItsTurnGetsOnlyTheAbortError)
{
    const uint64_t id = StoredRequest(1);
    // Abort is given the callback, so it can send its error by itself before the handler runs.
    // Execute must then add nothing, or the single-message check in Final fails.
    Ctrlers().GetCtrler(id)->Abort(m_callback);
    auto handler = Handler();
    Execute(*handler, Command(id));
    ExpectError(id, ErrorCode::ABORT);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, std::to_string(id) + " already aborted"));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 0u);
}

TEST_F(RequestHandlerTest, RequestPausedBeforeItsTurnGetsThePauseError)
{
    const uint64_t id = StoredRequest(1);
    // Pause is given no callback, so the pause error comes later, during Execute.
    Ctrlers().GetCtrler(id)->Pause();
    auto handler = Handler();
    Execute(*handler, Command(id));
    ExpectError(id, ErrorCode::PAUSE);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, std::to_string(id) + " already paused"));
}

TEST_F(RequestHandlerTest, RequestAlreadyStartedIsNotRunAgain)
{
    const uint64_t id = StoredRequest(1);
    // Takes the start away from the handler: the request counts as started from here on, so
    // Execute finds it "already end" and the controller is closed without a result, which gives
    // NOT_FINISHED.
    ASSERT_TRUE(Ctrlers().GetCtrler(id)->ProcessStart());
    auto handler = Handler();
    Execute(*handler, Command(id));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, std::to_string(id) + " already end"));
    ExpectError(id, ErrorCode::NOT_FINISHED);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 0u);
}

// Rows set the heat and busy conditions along with the one that should win. The codes therefore
// show that abort and pause are checked before heat, and heat before busy: the third row is busy
// too, but must end with HIGH_THERMAL.
TEST_F(RequestHandlerTest, ChecksRunInTheirOrderAndTheFirstFailureDecides)
{
    struct Case {
        const char *name;
        bool abort;
        bool pause;
        bool hot;
        bool busy;
        const char *decidingLog;
        ErrorCode code;
        bool thermalWait;
    };
    const Case cases[] = {
        {"aborted and hot", true, false, true, true, " already aborted", ErrorCode::ABORT, false},
        {"paused and hot", false, true, true, true, " already paused", ErrorCode::PAUSE, false},
        {"hot and busy", false, false, true, true, "high thermal status, not handler request, send retry.",
         ErrorCode::HIGH_THERMAL, true},
        {"busy only", false, false, false, true, "ips busy", ErrorCode::IPS_BUSY, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_slept = std::chrono::milliseconds(0);
        SetThermal(c.hot ? HOT : COOL);
        const uint64_t id = StoredRequest(1);
        std::shared_ptr<RequestStateCtrler> ctrler = Ctrlers().GetCtrler(id);
        if (c.abort) {
            ctrler->Abort(m_callback);
        }
        if (c.pause) {
            ctrler->Pause();
        }
        BusyGate busy(c.busy ? 1 : 0);
        auto command = Command(id);
        busy.AttachTo(*command);
        auto handler = Handler(nullptr, 10ms);
        Execute(*handler, command);
        ExpectError(id, c.code);
        // The abort and pause lines begin with the request's id, hence the leading blank in their
        // table text: for id 205 the first row looks for "205 already aborted". The other two
        // texts are used as they stand.
        const std::string deciding = c.abort || c.pause ? std::to_string(id) + c.decidingLog : c.decidingLog;
        EXPECT_EQ(m_log.Count(deciding), 1u);
        EXPECT_EQ(m_slept.count() != 0, c.thermalWait);
        // A check after the deciding one never ran.
        EXPECT_EQ(m_log.Count("ips busy now, wait for 10 ms"), c.code == ErrorCode::IPS_BUSY ? 1u : 0u);
    }
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 0u);
}

TEST_F(RequestHandlerTest, HotDeviceIsCheckedAgainAfterTheDelay)
{
    SetThermal(HOT);
    const uint64_t stillHot = StoredRequest(1);
    auto handler = Handler();
    Execute(*handler, Command(stillHot));
    ExpectError(stillHot, ErrorCode::HIGH_THERMAL);
    // The sum equals one delay, so the handler checks again once and does not keep waiting for the
    // device to cool.
    EXPECT_EQ(m_slept, RequestHandler::THERMAL_RECHECK_DELAY);
    EXPECT_TRUE(m_log.InOrder({"wait for 2000 ms", "high thermal status, not handler request, send retry."}));

    // Cooled down while the handler waited: processed.
    const uint64_t cooled = StoredRequest(1);
    // Cools the device inside the replaced sleep, so the change falls between the first check and
    // the second without depending on timing.
    auto cooling = Handler([this] { SetThermal(COOL); });
    SetThermal(HOT);
    Execute(*cooling, Command(cooled));
    EXPECT_EQ(Final(cooled).msgType, QIRMsgType::PROCESS_DONE);
}

TEST_F(RequestHandlerTest, HotCaptureRunsAtOnceWithTheEscapeFlagOrTheProcessPendingSwitch)
{
    struct Case {
        const char *name;
        bool escape;
        bool processPending;
        bool degraded;  // with the process-pending switch the escape feature stays off
    };
    // Either setting lets a hot capture run without the delay, but the image is degraded only with
    // the escape flag on and the switch off. The second row has both on, and the switch wins.
    const Case cases[] = {
        {"escape flag", true, false, true},
        {"escape flag and process-pending switch", true, true, false},
        {"process-pending switch alone", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_slept = std::chrono::milliseconds(0);
        platform::Parameters::Set("vendor.camera.debug.processpending", c.processPending ? "true" : "false");
        SetThermal(HOT);
        const uint64_t id = StoredRequest(2);
        auto command = Command(id);
        command->m_thermalEscape = c.escape;
        auto handler = Handler();
        Execute(*handler, command);
        QIRMsgDescriptor msg = Final(id);
        ASSERT_EQ(msg.msgType, QIRMsgType::PROCESS_DONE);
        EXPECT_EQ(msg.payload.processDone.isDegradedImage, c.degraded);
        EXPECT_EQ(m_log.Has(platform::LOG_WARN, "Change feature feature to highThermalEscape"), c.degraded);
        EXPECT_EQ(m_slept.count(), 0);
        EXPECT_FALSE(m_log.Has(platform::LOG_INFO, "wait for 2000 ms"));
    }

    // Escape requested on a cool device: a normal run.
    platform::Parameters::Set("vendor.camera.debug.processpending", "false");
    SetThermal(COOL);
    const uint64_t cool = StoredRequest(1);
    auto coolCommand = Command(cool);
    coolCommand->m_thermalEscape = true;
    Execute(*Handler(), coolCommand);
    EXPECT_FALSE(Final(cool).payload.processDone.isDegradedImage);
}

TEST_F(RequestHandlerTest, BusyServerThatStaysBusyEndsWithIpsBusy)
{
    const uint64_t id = StoredRequest(1);
    // Nothing clears this flag, so the handler waits its full 50 ms and the timeout decides.
    BusyGate busy(1);
    auto command = Command(id);
    busy.AttachTo(*command);
    auto handler = Handler(nullptr, 50ms);
    Execute(*handler, command);
    ExpectError(id, ErrorCode::IPS_BUSY);
    EXPECT_TRUE(m_log.InOrder({"ips busy now, wait for 50 ms", "wait timeout", "ips busy"}));
}

TEST_F(RequestHandlerTest, BusyServerThatClearsTheFlagLetsTheRunGoOn)
{
    const uint64_t id = StoredRequest(1);
    BusyGate busy(1);
    auto command = Command(id);
    busy.AttachTo(*command);
    std::thread clearer([&]() {
        // The flag is cleared only when the handler has announced its wait. Cleared sooner, the
        // handler could find the server free, and the wake-up would not be tested.
        ASSERT_TRUE(m_log.WaitFor("ips busy now, wait for 10000 ms"));
        busy.Clear();
    });
    // Far longer than the clearer should need, so that the run goes on because of the notify and
    // not after a timeout.
    auto handler = Handler(nullptr, 10000ms);
    Execute(*handler, command);
    clearer.join();
    EXPECT_EQ(Final(id).msgType, QIRMsgType::PROCESS_DONE);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "wait end"));
}

TEST_F(RequestHandlerTest, PausedRunStillStopsAndUninits)
{
    const uint64_t id = NextId();
    const int32_t device = NextDevice();
    // Made by hand and not through Ctrlers(). As ExecuteCore is called directly, the test itself
    // starts the controller before the run and ends it afterwards.
    auto ctrler = std::make_shared<RequestStateCtrler>(id, QIRReqType::CAP);
    ASSERT_TRUE(ctrler->ProcessStart());
    auto resultHandler = std::make_shared<CapIpsResultHandler>(id, ctrler, m_callback, false);
    auto generator = std::make_shared<testsupport::ScriptedGenerator>(
        id, device,
        std::vector<IIpsRequestGenerator::Item>{testsupport::FrameItem(testsupport::RetStatus::OK, device, 1),
                                                {testsupport::RetStatus::PAUSED, {}}});
    // Holds back the second item, the pause, until the bridge has started. Otherwise the run could
    // be paused before there was a bridge to stop, and the BRIDGE_STOP count would not be
    // reliable.
    generator->HoldAt(1);
    std::thread release([&]() {
        EXPECT_TRUE(IpsServerControl::WaitForCalls(IpsOp::BRIDGE_START, 1, 10s));
        generator->Release();
    });
    auto handler = Handler();
    EXPECT_EQ(handler->ExecuteCore(Command(id), resultHandler, generator), RequestHandler::RUN_PAUSED);
    release.join();
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::BRIDGE_STOP), 1u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::UNREGISTER_CALLBACK), 1u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::UNINIT), 1u);
    // A controller closed in an unfinished state reports not finished by itself; ending it with
    // NONE avoids such a message.
    ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

TEST_F(RequestHandlerTest, FailedResultRecordWithACleanEndCountsAsFailed)
{
    IpsServerControl::AnswerFailed(true);
    const uint64_t id = NextId();
    capturewriter::CaptureOptions options = Capture(2);
    options.requestId = id;
    StoreCapture(options);
    auto ctrler = std::make_shared<RequestStateCtrler>(id, QIRReqType::CAP);
    ASSERT_TRUE(ctrler->ProcessStart());
    auto handler = Handler();
    auto resultHandler = handler->GetIpsResultHandler(*Command(id), ctrler, m_callback, false);
    auto generator = handler->GetIpsRequestGenerator(*Command(id), false);
    ASSERT_NE(generator, nullptr);
    // No frame and no server operation is made to fail here; the failed result record alone has to
    // turn the run into -1.
    EXPECT_EQ(handler->ExecuteCore(Command(id), resultHandler, generator), -1);
    ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

// A run that the generator pauses before its first frame ends ExecuteCore
// with 2: the handler logs
// "paused" and tells the result handler through OnPause, which reports
// neither success nor failure, so the closing state controller sends the
// request's one final message: not finished (a failure would send process
// failed, an abort the abort error).
TEST_F(RequestHandlerTest, PausedRunGoesToOnPause)
{
    const uint64_t id = StoredRequest(2);
    const int32_t device = NextDevice();
    // The factory ignores both of its arguments and returns a generator whose single item is
    // PAUSED, so the two stored frames play no part in the run.
    auto handler = Handler(nullptr, 50ms, [id, device](const TrigProcCommand &, bool) {
        using testsupport::RetStatus;
        return std::make_shared<testsupport::ScriptedGenerator>(
            id, device,
            std::vector<IIpsRequestGenerator::Item>{{RetStatus::PAUSED, IIpsRequestGenerator::DataCollection()}});
    });
    Execute(*handler, Command(id));
    EXPECT_TRUE(m_log.InOrder({"start process request:" + std::to_string(id), "paused", "success end"}));
    // A sum of zero means that none of the other three endings was logged along with "paused".
    EXPECT_EQ(
        m_log.Count("ExecuteCore failed") + m_log.Count("ExecuteCore success") + m_log.Count("ExecuteCore aborted"),
        0u);
    ExpectError(id, ErrorCode::NOT_FINISHED);
}

}  // namespace
