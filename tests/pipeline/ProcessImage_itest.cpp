// Stored captures processed through the whole service as the client does:
// exactly one final callback per ProcessImage, and the request's state
// controller removed afterwards.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "host/ips-server/IpsServerControl.h"
#include "pipeline/IpsRequestGeneratorBase.h"
#include "pipeline/ProductionThread.h"
#include "tests/pipeline/ProcessImageTest.h"
#include "tests/support/ClientCodes.h"
#include "tests/support/StageFiles.h"
#include "tests/support/ThreadRefusal.h"

namespace {

using testsupport::CLIENT_FAILED;
using testsupport::CLIENT_HIGH_THERMAL;
using testsupport::CLIENT_ABORT;
using testsupport::CLIENT_GENERATOR_FAILED;

using namespace std::chrono_literals;
using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using testsupport::RecordingDpsCallback;
using Kind = RecordingDpsCallback::Kind;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class ProcessImageItest : public testsupport::ProcessImageTest {};

// Follows the result back to the pixels: call.result names the output record, whose frame count
// and device must be those of the capture and whose pixels must equal the mean of the five stored
// frames. A run that dropped a frame would end with frameCount 4.
TEST_F(ProcessImageItest, CaptureEndsWithTheMeanOfItsFrames)
{
    capturewriter::CaptureOptions options = Capture(11, 5);
    capturewriter::WrittenCapture written = Store(options);
    RecordingDpsCallback::Call call = ProcessAndWait(11);
    ASSERT_EQ(call.kind, Kind::PROCESS_DONE);
    EXPECT_EQ(call.imageId, "11");
    EXPECT_FALSE(call.degraded);
    ImageEnhance::IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(call.result, output));
    EXPECT_EQ(output.requestId, 11u);
    EXPECT_EQ(output.frameCount, 5u);
    EXPECT_EQ(output.deviceId, options.deviceId);
    EXPECT_EQ(output.pixels, capturewriter::CaptureWriter::MeanOf(written.framePixels));
    // Processing leaves the stored request for the client to remove.
    EXPECT_EQ(PendingImages(), std::vector<std::string>{"11"});
}

TEST_F(ProcessImageItest, ServerFailuresEndWithOneError)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"frame 2 fails", [] { IpsServerControl::FailFrame(2); }},
        {"failed result record", [] { IpsServerControl::AnswerFailed(true); }},
    };
    uint64_t id = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset goes before arrange: the failure set for the previous case must not reach this
        // one, and a reset after arrange would undo the failure just set.
        IpsServerControl::Reset();
        c.arrange();
        Store(Capture(++id, 3));
        RecordingDpsCallback::Call call = ProcessAndWait(id);
        EXPECT_EQ(call.kind, Kind::ERROR);
        EXPECT_EQ(call.code, CLIENT_FAILED);
        EXPECT_EQ(call.imageId, std::to_string(id));
    }
}

// The bridge's Stop merges the frames it was given so far; after a frame the
// generator could not read, that merge is no result of the capture.
TEST_F(ProcessImageItest, RunWhoseLaterFrameCannotBeReadEndsWithOneFailureEveryTime)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &)> damage;
    };
    const Case cases[] = {
        {"last frame deleted",
         [this](const std::string &path) { std::filesystem::remove(Path(path)); }},
        {"last frame overwritten with garbage",
         [this](const std::string &path) { WriteFile(path, std::string(97, '\x5a')); }},
    };
    // Frames are read ahead on another thread, so how far a run gets before the bad frame is met
    // varies. Fifty runs per case make it likely that some have already given the bridge a frame,
    // which the discarded count below needs.
    constexpr int RUNS = 50;
    uint64_t id = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        int discarded = 0;
        for (int run = 0; run < RUNS; ++run) {
            capturewriter::WrittenCapture written = Store(Capture(++id, 3));
            // Damaged only after Store, so the stored request still lists three frames and the
            // fault comes to light when the run reads the last one.
            c.damage(capturewriter::CaptureWriter::ExtraPath(written.frameIds.back()));
            const RecordingDpsCallback::Call call = ProcessAndWait(id);
            failures += (call.kind == Kind::ERROR && call.code == CLIENT_FAILED) ? 1 : 0;
            // The log is not cleared between runs; the id in the text keeps a line of an earlier
            // run from being counted again. Ids go from 1001 to 1050 in the first case and from
            // 1051 to 1100 in the second.
            discarded += m_log.Has(platform::LOG_INFO,
                                   "run of " + std::to_string(id) + " did not finish, result discarded")
                             ? 1
                             : 0;
            (void)ServiceTest::Store().RemoveRequest(id);
        }
        EXPECT_EQ(failures, RUNS);
        // The frames before the damaged one reached the bridge in some runs.
        EXPECT_GT(discarded, 0);
    }
}

TEST_F(ProcessImageItest, InterruptDuringARunGivesOneAbortErrorOnTheInterruptingThread)
{
    Store(Capture(31, 3));
    IpsServerControl::NeverAnswer(true);
    Dps().ProcessImage("31");
    // Waits until a frame is at the server, so the interrupt meets a run in progress. Sent
    // straight after ProcessImage it could arrive before the worker took the request, which is the
    // case of the next test.
    ASSERT_TRUE(IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 1, LONG_WAIT));
    InterruptAsTheClientDoes();
    // Delivered before the interrupt returned, on its thread.
    ASSERT_EQ(Finals().size(), 1u);
    EXPECT_EQ(m_client->ErrorThreads().at(0), std::this_thread::get_id());
    RecordingDpsCallback::Call call = WaitFinal(31, 0);
    EXPECT_EQ(call.kind, Kind::ERROR);
    EXPECT_EQ(call.code, CLIENT_ABORT);
    // The worker ends the run in its own time, when the client may already have its error, so this
    // line is waited for and not looked up at once.
    EXPECT_TRUE(m_log.WaitFor("ExecuteCore aborted"));
    // The server delivered nothing for the aborted run.
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::BRIDGE_STOP), 1u);
}

TEST_F(ProcessImageItest, InterruptBeforeTheRunStartedStopsItBeforeTheServer)
{
    // The worker is busy with a first capture while the second one waits.
    Store(Capture(41, 2));
    Store(Capture(42, 2));
    // With no answer from the server, capture 41 keeps the worker, so 42 is still waiting when the
    // interrupt comes.
    IpsServerControl::NeverAnswer(true);
    Dps().ProcessImage("41");
    ASSERT_TRUE(IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 1, LONG_WAIT));
    Dps().ProcessImage("42");
    InterruptAsTheClientDoes();
    ASSERT_TRUE(WaitFinals(2));
    ASSERT_TRUE(WaitNoCtrler(41));
    ASSERT_TRUE(WaitNoCtrler(42));
    // The worker comes to 42 only after 41 has ended; it then finds the abort and leaves without a
    // further message, which the count of two finals below confirms.
    EXPECT_TRUE(m_log.WaitFor("42 already aborted"));
    std::vector<RecordingDpsCallback::Call> finals = Finals();
    ASSERT_EQ(finals.size(), 2u);
    for (const RecordingDpsCallback::Call &call : finals) {
        EXPECT_EQ(call.kind, Kind::ERROR);
        EXPECT_EQ(call.code, CLIENT_ABORT);
    }
    // Only the first capture reached the server.
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::BRIDGE_START), 1u);
}

// Storing a capture is not yet a request to process it. That comes with ProcessImage, after the
// interrupt, so the abort is the older of the two and is ignored.
TEST_F(ProcessImageItest, InterruptOlderThanTheRequestDoesNotStopIt)
{
    Store(Capture(51, 2));
    // An abort with nothing in progress, before the image is processed.
    InterruptAsTheClientDoes();
    RecordingDpsCallback::Call call = ProcessAndWait(51);
    EXPECT_EQ(call.kind, Kind::PROCESS_DONE);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "abort happend before request, ignore"));
}

TEST_F(ProcessImageItest, HotDeviceEndsWithHighThermalAfterTheRecheck)
{
    Store(Capture(61, 1));
    SetThermalNode(HOT_THERMAL_NODE);
    RecordingDpsCallback::Call call = ProcessAndWait(61);
    EXPECT_EQ(call.kind, Kind::ERROR);
    EXPECT_EQ(call.code, CLIENT_HIGH_THERMAL);
    // Two checks, 2000 ms apart, both find the device hot. The request is given up there, before a
    // session is asked for.
    EXPECT_TRUE(m_log.InOrder({"wait for 2000 ms", "high thermal status, not handler request, send retry."}));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 0u);
}

TEST_F(ProcessImageItest, DeviceThatCoolsDuringTheRecheckIsProcessed)
{
    Store(Capture(62, 2));
    SetThermalNode(HOT_THERMAL_NODE);
    Dps().ProcessImage("62");
    // The wait is logged after the first check has seen the hot node, so a change from here on
    // affects the second check. Written sooner, the device might be found cool at once and the
    // re-check would go untested.
    ASSERT_TRUE(m_log.WaitFor("wait for 2000 ms"));
    WriteFile(ThermalMonitor::THERMAL_NODE_PATH, NORMAL_THERMAL_NODE);
    RecordingDpsCallback::Call call = WaitFinal(62, 0);
    EXPECT_EQ(call.kind, Kind::PROCESS_DONE);
    EXPECT_FALSE(call.degraded);
}

TEST_F(ProcessImageItest, ThermalEscapeModeProcessesAHotCaptureDegraded)
{
    Store(Capture(63, 2));
    SetThermalNode(HOT_THERMAL_NODE);
    // With this mode the hot capture is neither delayed nor refused; the price is a degraded
    // image, which the callback reports.
    Dps().SetExecutionMode(static_cast<ImageEnhanceExecutionMode>(1));
    RecordingDpsCallback::Call call = ProcessAndWait(63);
    ASSERT_EQ(call.kind, Kind::PROCESS_DONE);
    EXPECT_TRUE(call.degraded);
    EXPECT_TRUE(m_log.Has(platform::LOG_WARN, "Change feature feature to highThermalEscape"));
    EXPECT_FALSE(m_log.Has(platform::LOG_INFO, "wait for 2000 ms"));
}

// Two ways for a request to have no usable data: nothing was stored for id 71, and the record of
// 72 does not decode. Both end before a session is opened.
TEST_F(ProcessImageItest, UnknownOrUndecodableRequestEndsWithGeneratorFailed)
{
    RecordingDpsCallback::Call unknown = ProcessAndWait(71);
    EXPECT_EQ(unknown.kind, Kind::ERROR);
    EXPECT_EQ(unknown.code, CLIENT_GENERATOR_FAILED);

    WriteFile(capturewriter::CaptureWriter::RecordPath(72), testsupport::StoredFile("not a record"));
    Ips().NotifyRequestDone(72);
    RecordingDpsCallback::Call damaged = ProcessAndWait(72);
    EXPECT_EQ(damaged.kind, Kind::ERROR);
    EXPECT_EQ(damaged.code, CLIENT_GENERATOR_FAILED);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 0u);
}

// Session and bridge outlive a run and are used again on the same device, while the callback is
// registered for each run: two runs give one GET_SESSION, one CREATE_BRIDGE and two
// REGISTER_CALLBACK.
TEST_F(ProcessImageItest, TwoRunsOnOneDeviceShareTheSession)
{
    const int32_t device = NextDevice();
    capturewriter::CaptureOptions first = Capture(81, 2, device);
    capturewriter::CaptureOptions second = Capture(82, 3, device);
    // Both captures use one device, so the second gets a range of buffer ids apart from that of
    // the first.
    second.firstBufferId = 90001;
    Store(first);
    capturewriter::WrittenCapture written = Store(second);
    EXPECT_EQ(ProcessAndWait(81).kind, Kind::PROCESS_DONE);
    RecordingDpsCallback::Call call = ProcessAndWait(82);
    ASSERT_EQ(call.kind, Kind::PROCESS_DONE);
    ImageEnhance::IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(call.result, output));
    // The mean is of the second capture's three frames alone, so frames of the first run left in
    // the shared bridge would show here.
    EXPECT_EQ(output.pixels, capturewriter::CaptureWriter::MeanOf(written.framePixels));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 1u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::CREATE_BRIDGE), 1u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::REGISTER_CALLBACK), 2u);
    EXPECT_TRUE(IpsServerControl::HasSession(device));
}

TEST_F(ProcessImageItest, CaptureSharingFramesOfAnEarlierOne)
{
    capturewriter::CaptureOptions first = Capture(91, 2);
    capturewriter::WrittenCapture firstWritten = Store(first);
    capturewriter::CaptureOptions second = Capture(92, 1, first.deviceId);
    // Capture 92 brings one frame of its own and refers to the two of 91, so its output must cover
    // three.
    second.sharedFrameIds = firstWritten.frameIds;
    second.firstBufferId = 92001;
    capturewriter::WrittenCapture secondWritten = Store(second);
    RecordingDpsCallback::Call call = ProcessAndWait(92);
    ASSERT_EQ(call.kind, Kind::PROCESS_DONE);
    ImageEnhance::IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(call.result, output));
    std::vector<std::vector<uint8_t>> frames = firstWritten.framePixels;
    frames.push_back(secondWritten.framePixels[0]);
    EXPECT_EQ(output.frameCount, 3u);
    EXPECT_EQ(output.pixels, capturewriter::CaptureWriter::MeanOf(frames));
    // The earlier capture still has its frames.
    EXPECT_EQ(ProcessAndWait(91).kind, Kind::PROCESS_DONE);
}

// The generator's production thread comes from the thread seam (the parked
// one of an earlier run is ended first); when the system gives none, the run
// fails with one error, nothing reaches the server's bridge, and the next run
// works.
TEST_F(ProcessImageItest, GeneratorWithoutAThreadEndsWithOneError)
{
    Store(Capture(81, 3));
    RecordingDpsCallback::Call call;
    {
        // A parked thread would be reused without asking the seam, and the refusal would then have
        // nothing to refuse.
        ProductionThread::EndParked();
        testsupport::ThreadRefusal refusal(IpsRequestGeneratorBase::THREAD_NAME);
        call = ProcessAndWait(81);
        EXPECT_EQ(refusal.Refused(), 1u) << "the production thread was not asked for through the seam";
    }
    EXPECT_EQ(call.kind, Kind::ERROR);
    EXPECT_EQ(call.code, CLIENT_FAILED);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "data generator start failed"));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::BRIDGE_START), 0u);

    // The refusal has gone with its scope and the stored request is still there, so the same id
    // can be processed again.
    EXPECT_EQ(ProcessAndWait(81).kind, Kind::PROCESS_DONE);
}

}  // namespace
