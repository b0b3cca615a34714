/*
 * Drives IpsController through Init, Start, Process, Stop and Uninit with scripted items on one
 * side and a controllable server on the other. Start takes the first item and loads the request,
 * Process sends the frames to the server, and a completed run hands one result to the callback
 * given to Init. The steps answer 0 for success, 1 for aborted, 2 for paused and -1 for failed. A
 * failed Init needs no clean-up call, a Start that did not succeed is followed by Uninit alone,
 * and after Process both Stop and Uninit are due. The server session outlives the run: it is
 * released after a configurable delay, or at once when a run uses another device.
 */
#include "pipeline/IpsController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsServerControl.h"
#include "pipeline/CapIpsRequestGenerator.h"
#include "pipeline/IpsRequestGeneratorBase.h"
#include "serialize/QireCaptureRequest.h"
#include "tests/pipeline/PipelineTest.h"
#include "tests/pipeline/ScriptedGenerator.h"
#include "tests/support/NonRegularFile.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;

// A ceiling for waits on other threads, not a delay: a wait ends as soon as its event comes.
constexpr auto LONG_WAIT = 10s;

class IpsControllerTest : public testsupport::PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        // A new device for the test keeps its session apart from those opened on earlier devices.
        m_device = NextDevice();
    }

    void WriteConfig(const std::string &xml) { WriteFile(IpsController::CONFIG_PATH, xml); }

    // The value goes into the XML unescaped, so it must not contain quotes or markup.
    static std::string DelayConfig(const std::string &value)
    {
        return "<StageCaptureConfig><DelayTime><Item name=\"DelayDeallocateMemoryTime\" value=\"" + value +
               "\"/></DelayTime></StageCaptureConfig>";
    }

    // The callback captures this, so the fixture has to outlive any controller that may still call
    // it. The lock allows a result to arrive on a thread other than the one that reads
    // Delivered().
    IpsController::ResultCallback Results()
    {
        return [this](ImageEnhance::ImageEnhanceServerRet &ret) {
            platform::MutexLock lock(m_resultMutex);
            m_results.push_back(ret);
        };
    }
    // Returns a copy made under the lock, so callers can index it freely; results that arrive
    // later need a new call.
    std::vector<ImageEnhance::ImageEnhanceServerRet> Delivered()
    {
        platform::MutexLock lock(m_resultMutex);
        return m_results;
    }

    // Init, Start, Process, Stop, Uninit as the trigger handler runs them.
    int32_t Run(IpsController &controller, std::shared_ptr<IIpsRequestGenerator> generator, uint64_t timestamp = 1)
    {
        int32_t ret = controller.Init(std::move(generator), timestamp, Results());
        // Init takes the generator over by move. When it refuses, there is nothing to undo; after
        // a failed Start, Uninit is still needed but Stop is not.
        if (ret != 0) {
            return ret;
        }
        ret = controller.Start();
        if (ret != 0) {
            (void)controller.Uninit();
            return ret;
        }
        // Stop and Uninit follow whatever Process answers, and their own codes are dropped so that
        // the caller sees why the run ended.
        ret = controller.Process();
        (void)controller.Stop();
        (void)controller.Uninit();
        return ret;
    }

    // Reads m_device at the time of the call, so a test that changes the device must do so before
    // it asks for frames.
    std::shared_ptr<ScriptedGenerator> Frames(size_t count)
    {
        return std::make_shared<ScriptedGenerator>(NextId(), m_device, FrameItems(m_device, count));
    }

    // Not fixed for the whole test: some tests assign another device between runs or take over
    // that of a stored capture.
    int32_t m_device = -1;
    platform::Mutex m_resultMutex;
    std::vector<ImageEnhance::ImageEnhanceServerRet> m_results GUARDED_BY(m_resultMutex);
};

// One configuration text with the delay in nanoseconds it must lead to and a log text that must
// appear exactly once.
struct ConfigCase {
    const char *name;
    std::string xml;  // empty: no file
    uint64_t delay;
    const char *log;
};

TEST_F(IpsControllerTest, DelayTimeFromTheConfigurationFile)
{
    // Ends inside the value attribute on purpose; a case appends the number and closes the element
    // itself.
    const std::string item = "<Item name=\"DelayDeallocateMemoryTime\" value=\"";
    // The value counts only if the whole text is a number in range. So "12ms" is refused and not
    // read as 12, "-5" does not wrap to a huge unsigned delay, and the long row of nines, beyond
    // the roughly 1.8e19 that uint64_t holds, falls back to the default too. In the last case the
    // item named Other is skipped, 7 is taken and the later 9 is ignored.
    const ConfigCase cases[] = {
        {"missing", "", IpsController::DEFAULT_DELAY_TIME_NS, "load stage capture config failed"},
        {"not xml", "<<<", IpsController::DEFAULT_DELAY_TIME_NS, "load stage capture config failed"},
        {"other root", "<StageVideoConfig><DelayTime>" + item + "5\"/></DelayTime></StageVideoConfig>",
         IpsController::DEFAULT_DELAY_TIME_NS, "root is not StageCaptureConfig!"},
        {"no DelayTime", "<StageCaptureConfig><Other/></StageCaptureConfig>", IpsController::DEFAULT_DELAY_TIME_NS,
         "first child element failed"},
        {"not a number", DelayConfig("soon"), IpsController::DEFAULT_DELAY_TIME_NS, "Failed to read valid m_delayTime"},
        {"trailing text", DelayConfig("12ms"), IpsController::DEFAULT_DELAY_TIME_NS,
         "Failed to read valid m_delayTime"},
        {"negative", DelayConfig("-5"), IpsController::DEFAULT_DELAY_TIME_NS, "Failed to read valid m_delayTime"},
        {"too large", DelayConfig("99999999999999999999999"), IpsController::DEFAULT_DELAY_TIME_NS,
         "Failed to read valid m_delayTime"},
        {"other item only",
         "<StageCaptureConfig><DelayTime><Item name=\"Other\" value=\"5\"/></DelayTime></StageCaptureConfig>",
         IpsController::DEFAULT_DELAY_TIME_NS, "Failed to read valid m_delayTime"},
        {"valid", DelayConfig("2500000000"), 2500000000ULL, "Modified m_delayTime is 2500000000"},
        {"first match wins",
         "<StageCaptureConfig><DelayTime><Item name=\"Other\" value=\"1\"/>" + item + "7\"/>" + item +
             "9\"/></DelayTime></StageCaptureConfig>",
         7, "Modified m_delayTime is 7"},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the file of the case before would still be there for a case that wants
        // none.
        std::remove(Path(IpsController::CONFIG_PATH).c_str());
        if (!c.xml.empty()) {
            WriteConfig(c.xml);
        }
        m_log.Clear();
        // The constructor reads the file, so the file has to be in place and the log cleared
        // before this line, and a new controller is needed for each case.
        IpsController controller;
        EXPECT_EQ(controller.GetDelayTimeNs(), c.delay);
        EXPECT_EQ(m_log.Count(c.log), 1u);
    }
}

// A path that exists but cannot be read as a file is treated like a missing one: an error is
// logged and the default stays.
TEST_F(IpsControllerTest, ConfigurationPathThatIsADirectoryKeepsTheDefault)
{
    MakeDir(IpsController::CONFIG_PATH);
    IpsController controller;
    EXPECT_EQ(controller.GetDelayTimeNs(), IpsController::DEFAULT_DELAY_TIME_NS);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "load stage capture config failed"));
}

// The configuration is read through the same loader as the debug switches':
// nothing at the path that is not a regular file may stall the constructor.
TEST_F(IpsControllerTest, ConfigurationPathThatIsNotARegularFileNeitherBlocksNorSetsTheDelay)
{
    for (testsupport::NonRegularFile::Kind kind : testsupport::NonRegularKinds()) {
        SCOPED_TRACE(testsupport::NonRegularFile::Name(kind));
        // Clears whatever the previous kind left at the path, directories included, so that the
        // next kind can be created there.
        std::filesystem::remove_all(Path(IpsController::CONFIG_PATH));
        testsupport::NonRegularFile file(kind, Path(IpsController::CONFIG_PATH));
        m_log.Clear();
        uint64_t delay = 0;
        // The temporary controller is built and destroyed inside the guarded call, so a destructor
        // that blocks would be noticed as well.
        EXPECT_TRUE(testsupport::ReturnsWithoutBlocking([&] { delay = IpsController().GetDelayTimeNs(); },
                                                        {Path(IpsController::CONFIG_PATH)}));
        EXPECT_EQ(delay, IpsController::DEFAULT_DELAY_TIME_NS);
        EXPECT_EQ(m_log.Count(platform::LOG_ERROR, "load stage capture config failed"), 1u);
    }
}

// Timestamps decide which request an abort is meant for. 100 is later than 90, so the abort covers
// this request: Init answers 1 before it asks the server for a session.
TEST_F(IpsControllerTest, AbortBeforeAnOlderRequestAbortsItsInit)
{
    IpsController controller;
    controller.Abort(100);
    EXPECT_EQ(controller.Init(Frames(1), 90, Results()), 1);
    EXPECT_TRUE(m_log.InOrder({"timestamp abort   = 100", "timestamp request = 90", "aborted"}));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 0u);
    // The abort was consumed: the next request runs.
    EXPECT_EQ(Run(controller, Frames(1), 91), 0);
}

// Here the abort at 100 is older than the request at 120 and was meant for something earlier. Init
// must also clear it, not just pass over it, or the following Start would end with 1.
TEST_F(IpsControllerTest, AbortBeforeANewerRequestIsIgnoredAndCleared)
{
    IpsController controller;
    controller.Abort(100);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "m_bridge is null"));
    EXPECT_EQ(controller.Init(Frames(2), 120, Results()), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "abort happend before request, ignore"));
    EXPECT_EQ(controller.Start(), 0);
    EXPECT_EQ(controller.Process(), 0);
    EXPECT_EQ(controller.Stop(), 0);
    EXPECT_EQ(controller.Uninit(), 0);
    ASSERT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(Delivered()[0].status, 0);
}

TEST_F(IpsControllerTest, SecondAbortBeforeTheFirstIsConsumedKeepsTheFirstTimestamp)
{
    IpsController controller;
    controller.Abort(100);
    // If 50 replaced 100, the request at 90 would look newer than the abort and Init would go
    // ahead.
    controller.Abort(50);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "aborted already, return"));
    EXPECT_EQ(controller.Init(Frames(1), 90, Results()), 1);
}

TEST_F(IpsControllerTest, RunMergesEveryFrameAndDeliversOneResult)
{
    IpsController controller;
    EXPECT_EQ(Run(controller, Frames(3)), 0);
    ASSERT_EQ(Delivered().size(), 1u);
    ImageEnhance::IpsOutput output;
    // The delivered result carries only an id; the picture itself is fetched from the server with
    // it.
    ASSERT_TRUE(IpsServerControl::ReadOutput(Delivered()[0].outputId, output));
    EXPECT_EQ(output.frameCount, 3u);
    // The merged picture has 16 * 8 = 128 one-byte pixels, all with the same value because the
    // input frames are uniform.
    EXPECT_EQ(output.pixels, std::vector<uint8_t>(16 * 8, 20));
    EXPECT_TRUE(m_log.InOrder({"process frame 0", "process frame 1", "process frame 2"}));
    for (const char *step : {"Init", "Start", "Process", "Stop", "Uninit"}) {
        SCOPED_TRACE(step);
        bool begin = false;
        bool end = false;
        for (const auto &line : m_log.Lines()) {
            // The method name stands in the prefix of a log line, not in its message. The space
            // before it and the brackets after it keep longer names that merely end in the step's
            // name from matching.
            if (line.prefix.find(std::string(" ") + step + "() ") != std::string::npos) {
                begin = begin || line.message == "begin";
                // Only the start of the message is compared, since the measured time differs from
                // run to run.
                end = end || line.message.rfind("end, cost time: ", 0) == 0;
            }
        }
        EXPECT_TRUE(begin && end);
    }
}

TEST_F(IpsControllerTest, PublishedRecordAndTagsOfTheFirstItem)
{
    // Four different sizes, so that a buffer stored in the wrong slot shows up in the record.
    auto first = std::make_shared<FixedBuffer>(11);
    auto second = std::make_shared<FixedBuffer>(22);
    auto third = std::make_shared<FixedBuffer>(33);
    auto spare = std::make_shared<FixedBuffer>(44);
    IIpsRequestGenerator::DataCollection item;
    item.firstBuffer = first;
    item.secondBuffer = second;
    item.thirdBuffer = third;
    item.spareBuffer = spare;
    item.frame = GreyFrame(m_device, 1);
    item.auxValue = -7;
    const uint64_t reqId = NextId();
    auto generator = std::make_shared<ScriptedGenerator>(
        reqId, m_device, std::vector<IIpsRequestGenerator::Item>{{RetStatus::FINISHED, item}});
    // The record holds the address of the request object itself, so it must be taken from the same
    // generator that the run uses.
    const uint64_t requestAddr = reinterpret_cast<uint64_t>(generator->GetQirRequest().get());

    IpsController controller;
    EXPECT_EQ(Run(controller, generator), 0);
    std::vector<ImageEnhance::IpsLoadedRequest> loaded = IpsServerControl::LoadedRequests();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].deviceId, m_device);
    EXPECT_EQ(loaded[0].requestId, reqId);
    // Word 0 is the request's address, words 1 to 4 are the buffer addresses, word 5 is 0 and
    // words 6 to 9 are the buffer sizes in the same order: the second buffer has its address in
    // word 2 and its size, 22, in word 7.
    const uint64_t expected[10] = {
        requestAddr, first->Addr(), second->Addr(), third->Addr(), spare->Addr(), 0, 11, 22, 33, 44};
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(loaded[0].info[i], expected[i]) << "word " << i;
    }
    // The single item is FINISHED, so the first item is also the last and the load carries the
    // last-data tag. When more items follow, the tag is absent rather than false.
    EXPECT_TRUE(loaded[0].hasLastData);
    EXPECT_TRUE(loaded[0].lastData);
    EXPECT_TRUE(loaded[0].hasAuxValue);
    EXPECT_EQ(loaded[0].auxValue, -7);
}

TEST_F(IpsControllerTest, FrameOnlyItemsNeverRebuildTheTable)
{
    auto buffer = std::make_shared<FixedBuffer>(8);
    std::vector<IIpsRequestGenerator::Item> items = {FrameItem(RetStatus::OK, m_device, 1),
                                                     FrameItem(RetStatus::OK, m_device, 2),
                                                     FrameItem(RetStatus::FINISHED, m_device, 3)};
    // Only the first item brings a buffer. The two after it bring just a frame, so they go to the
    // server as transforms and the request is loaded once, not three times.
    items[0].second.firstBuffer = buffer;
    IpsController controller;
    EXPECT_EQ(Run(controller, std::make_shared<ScriptedGenerator>(NextId(), m_device, items)), 0);
    std::vector<ImageEnhance::IpsLoadedRequest> loaded = IpsServerControl::LoadedRequests();
    ASSERT_EQ(loaded.size(), 1u);
    // The first item was not the last one.
    EXPECT_FALSE(loaded[0].hasLastData);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::TRANSFORM_FRAME), 3u);
}

TEST_F(IpsControllerTest, TwoRunsOnOneDeviceShareTheSessionUntilTheDelayEnds)
{
    // 200 ms leaves the second run time to start before the release is due, yet keeps the wait for
    // that release short.
    WriteConfig(DelayConfig("200000000"));
    IpsController controller;
    ASSERT_EQ(controller.GetDelayTimeNs(), 200000000u);
    // The first run's release is still queued when the second run starts.
    ASSERT_EQ(controller.Init(Frames(1), 1, Results()), 0);
    ASSERT_EQ(controller.Start(), 0);
    ASSERT_EQ(controller.Process(), 0);
    ASSERT_EQ(controller.Stop(), 0);
    ASSERT_EQ(controller.Uninit(), 0);
    // Same device, so session and bridge are kept and their counts stay at 1. The callback belongs
    // to the run and not to the session: it is registered again here and removed once per run.
    ASSERT_EQ(controller.Init(Frames(2), 2, Results()), 0);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 1u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::CREATE_BRIDGE), 1u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::REGISTER_CALLBACK), 2u);
    ASSERT_EQ(controller.Start(), 0);
    ASSERT_EQ(controller.Process(), 0);
    ASSERT_EQ(controller.Stop(), 0);
    ASSERT_EQ(controller.Uninit(), 0);
    EXPECT_EQ(Delivered().size(), 2u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::UNREGISTER_CALLBACK), 2u);

    // Both runs ended with Uninit, but the session may be destroyed only once and only after the
    // second run is through with it.
    ASSERT_TRUE(m_log.WaitFor("IpsController release all resource success", LONG_WAIT));
    EXPECT_FALSE(IpsServerControl::HasSession(m_device));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::DESTROY_SESSION), 1u);
    // The next run opens a new session.
    EXPECT_EQ(Run(controller, Frames(1)), 0);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 2u);
}

TEST_F(IpsControllerTest, RunOnAnotherDeviceDestroysTheOldSessionAtOnce)
{
    IpsController controller;
    EXPECT_EQ(Run(controller, Frames(1)), 0);
    // Keeps the old number, because m_device is about to name the new device and both sessions are
    // checked at the end.
    const int32_t old = m_device;
    m_device = NextDevice();
    EXPECT_EQ(Run(controller, Frames(1)), 0);
    // Checked without a wait: changing the device must not leave the old session open until its
    // delay is over.
    EXPECT_FALSE(IpsServerControl::HasSession(old));
    EXPECT_TRUE(IpsServerControl::HasSession(m_device));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 2u);
}

// The step to break, the start of its error message and whether a session may remain. The device
// number completes the message, and a failed callback registration adds " failed" after it.
struct SetUpFailure {
    IpsOp op;
    const char *log;
    bool sessionLeft;
};

TEST_F(IpsControllerTest, FailedSessionSetUpLeavesNoSessionOpen)
{
    const SetUpFailure cases[] = {
        {IpsOp::GET_SESSION, "session create failed for ", false},
        {IpsOp::CREATE_BRIDGE, "bridge create failed for ", false},
        {IpsOp::REGISTER_CALLBACK, "RegisterCallback for ", false},
    };
    for (const SetUpFailure &c : cases) {
        SCOPED_TRACE(IpsServerControl::OpName(c.op));
        // Drops the server state of the previous case, so sessions and settings do not carry over.
        IpsServerControl::Reset();
        m_device = NextDevice();
        m_log.Clear();
        IpsServerControl::FailOperation(c.op);
        IpsController controller;
        EXPECT_EQ(controller.Init(Frames(1), 1, Results()), -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR,
                              c.log + std::to_string(m_device) + (c.op == IpsOp::REGISTER_CALLBACK ? " failed" : "")));
        // By the time the bridge or the callback fails, the session is already open, so Init has
        // to close it again before it returns -1.
        EXPECT_EQ(IpsServerControl::HasSession(m_device), c.sessionLeft);
        IpsServerControl::FailOperation(c.op, false);
        // Nothing of the failed set-up is reused.
        EXPECT_EQ(Run(controller, Frames(1)), 0);
    }
}

struct StartFailure {
    IpsOp op;
    const char *log;
};

TEST_F(IpsControllerTest, StartFailuresStopTheGenerator)
{
    const StartFailure cases[] = {
        {IpsOp::BRIDGE_START, "m_bridge Start failed"},
        {IpsOp::LOAD_REQUEST, "load request failed"},
    };
    for (const StartFailure &c : cases) {
        SCOPED_TRACE(c.log);
        m_log.Clear();
        IpsServerControl::FailOperation(c.op);
        IpsController controller;
        // The second item gives the generator something left to hand out, so a STOPPED answer
        // further down cannot be mistaken for one that simply ran dry.
        std::vector<IIpsRequestGenerator::Item> items = {FrameItem(RetStatus::OK, m_device, 1),
                                                         FrameItem(RetStatus::FINISHED, m_device, 2)};
        items[0].second.firstBuffer = std::make_shared<FixedBuffer>(4);
        auto generator = std::make_shared<ScriptedGenerator>(NextId(), m_device, items);
        ASSERT_EQ(controller.Init(generator, 1, Results()), 0);
        EXPECT_EQ(controller.Start(), -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, c.log));
        // A failed Start has to stop the generator itself, because callers go straight to Uninit
        // and do not call Stop.
        EXPECT_EQ(generator->GetData().first, RetStatus::STOPPED);
        EXPECT_EQ(controller.Uninit(), 0);
        // Turns the failure off again; otherwise it would also hit the next case, which breaks a
        // different step.
        IpsServerControl::FailOperation(c.op, false);
    }
}

TEST_F(IpsControllerTest, FailedFirstItemFailsStart)
{
    IpsController controller;
    auto generator = std::make_shared<ScriptedGenerator>(
        NextId(), m_device,
        std::vector<IIpsRequestGenerator::Item>{{RetStatus::FAILED, IIpsRequestGenerator::DataCollection()}});
    // Init still succeeds, because the first item is not looked at until Start.
    ASSERT_EQ(controller.Init(generator, 1, Results()), 0);
    EXPECT_EQ(controller.Start(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "get data failed"));
    EXPECT_EQ(controller.Uninit(), 0);
}

// A pause is neither an error nor an end, so it has its own code 2. It can come with the first
// item, where Start reports it, or with a later one, where Process does.
TEST_F(IpsControllerTest, PauseEndsStartOrProcessWithTwo)
{
    IpsController controller;
    auto pausedFirst = std::make_shared<ScriptedGenerator>(
        NextId(), m_device,
        std::vector<IIpsRequestGenerator::Item>{{RetStatus::PAUSED, IIpsRequestGenerator::DataCollection()}});
    ASSERT_EQ(controller.Init(pausedFirst, 1, Results()), 0);
    EXPECT_EQ(controller.Start(), 2);
    EXPECT_EQ(controller.Uninit(), 0);

    auto pausedLater = std::make_shared<ScriptedGenerator>(
        NextId(), m_device,
        std::vector<IIpsRequestGenerator::Item>{FrameItem(RetStatus::OK, m_device, 1),
                                                {RetStatus::PAUSED, IIpsRequestGenerator::DataCollection()}});
    // Holds back the item at index 1, the pause, until Start has returned, so that it is Process
    // that meets it.
    pausedLater->HoldAt(1);
    ASSERT_EQ(controller.Init(pausedLater, 2, Results()), 0);
    ASSERT_EQ(controller.Start(), 0);
    pausedLater->Release();
    EXPECT_EQ(controller.Process(), 2);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "paused"));
    EXPECT_EQ(controller.Stop(), 0);
    EXPECT_EQ(controller.Uninit(), 0);
}

TEST_F(IpsControllerTest, AbortDuringATransformEndsProcessWithOne)
{
    // With a server that never answers, the transform cannot finish by itself, so only the abort
    // can end Process.
    IpsServerControl::NeverAnswer(true);
    IpsController controller;
    ASSERT_EQ(controller.Init(Frames(3), 1, Results()), 0);
    ASSERT_EQ(controller.Start(), 0);
    // Process blocks in the transform, so it needs its own thread while this one sends the abort.
    std::future<int32_t> process = std::async(std::launch::async, [&controller]() { return controller.Process(); });
    // Waits until the frame has reached the server; an earlier abort would be noticed before the
    // transform and test a different path.
    ASSERT_TRUE(IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 1, LONG_WAIT));
    controller.Abort(5);
    ASSERT_EQ(process.wait_for(LONG_WAIT), std::future_status::ready);
    EXPECT_EQ(process.get(), 1);
    EXPECT_TRUE(m_log.InOrder({"m_bridge Abort start", "m_bridge Abort end"}));
    EXPECT_EQ(controller.Stop(), 0);
    EXPECT_EQ(controller.Uninit(), 0);
    // An aborted run delivers nothing, not even a result for the frames it had.
    EXPECT_TRUE(Delivered().empty());
    // Uninit cleared the abort: the next run is not refused.
    IpsServerControl::NeverAnswer(false);
    EXPECT_EQ(Run(controller, Frames(1), 2), 0);
}

// An abort that comes after Init and before Start ends Start with 1 (not 0,
// not a failure): the bridge never starts, nothing is delivered, and the
// abort is used up, so the next run goes ahead.
TEST_F(IpsControllerTest, AbortBetweenInitAndStartEndsStartWithOne)
{
    IpsController controller;
    ASSERT_EQ(controller.Init(Frames(2), 1, Results()), 0);
    // The abort has the same timestamp as the request and still counts for it.
    controller.Abort(1);
    EXPECT_EQ(controller.Start(), 1);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "aborted"));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::BRIDGE_START), 0u);
    EXPECT_EQ(controller.Uninit(), 0);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(Run(controller, Frames(1), 2), 0);
}

TEST_F(IpsControllerTest, AbortWithTheReadAheadFullEndsTheRunAndItsProducer)
{
    IpsServerControl::NeverAnswer(true);
    IpsController controller;
    // The generator needs at least READ_AHEAD + 2 frames: one at the server, READ_AHEAD in the
    // queue and one that finds no room. With fewer, the producer would finish and never block.
    std::shared_ptr<ScriptedGenerator> generator = Frames(12);
    ASSERT_EQ(controller.Init(generator, 1, Results()), 0);
    ASSERT_EQ(controller.Start(), 0);
    std::future<int32_t> process = std::async(std::launch::async, [&controller]() { return controller.Process(); });
    ASSERT_TRUE(IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 1, LONG_WAIT));
    // The frame at the server, a full queue and one more item waiting for room.
    ASSERT_TRUE(generator->WaitProduced(1 + IpsRequestGeneratorBase::READ_AHEAD + 1, LONG_WAIT))
        << "producer never filled the queue";
    controller.Abort(5);
    ASSERT_EQ(process.wait_for(LONG_WAIT), std::future_status::ready) << "Process did not end on the abort";
    EXPECT_EQ(process.get(), 1);
    // The producer is still blocked on the full queue, and Stop has to wake it before it can
    // return. It runs on its own thread so that a Stop that hangs is reported by the timed wait.
    std::future<int32_t> stop = std::async(std::launch::async, [&controller]() { return controller.Stop(); });
    ASSERT_EQ(stop.wait_for(LONG_WAIT), std::future_status::ready) << "Stop did not end the blocked producer";
    EXPECT_EQ(stop.get(), 0);
    EXPECT_TRUE(generator->WaitOnStop(LONG_WAIT));
    EXPECT_EQ(generator->GetData().first, RetStatus::STOPPED);
    EXPECT_EQ(controller.Uninit(), 0);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(IpsControllerTest, AbortBetweenStartAndProcessEndsProcessWithOne)
{
    IpsController controller;
    ASSERT_EQ(controller.Init(Frames(2), 1, Results()), 0);
    ASSERT_EQ(controller.Start(), 0);
    controller.Abort(1);
    // No transform is running at this point, so Process has to notice the abort by itself and not
    // through a cancelled server call.
    EXPECT_EQ(controller.Process(), 1);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "abort"));
    // Start succeeded, so Stop is due even though Process did no work.
    EXPECT_EQ(controller.Stop(), 0);
    EXPECT_EQ(controller.Uninit(), 0);
}

TEST_F(IpsControllerTest, BridgeThatRefusesToStopFailsStop)
{
    IpsController controller;
    ASSERT_EQ(controller.Init(Frames(1), 1, Results()), 0);
    ASSERT_EQ(controller.Start(), 0);
    ASSERT_EQ(controller.Process(), 0);
    // Set only after Process, so the run itself succeeds and Stop alone fails. Uninit must still
    // return 0, so that a bridge that will not stop does not keep the controller from being
    // cleaned up.
    IpsServerControl::FailOperation(IpsOp::BRIDGE_STOP);
    EXPECT_EQ(controller.Stop(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "m_bridge Stop failed"));
    EXPECT_EQ(controller.Uninit(), 0);
}

TEST_F(IpsControllerTest, TransformFailureFailsProcess)
{
    IpsServerControl::FailFrame(1);
    IpsController controller;
    // One failed frame fails the run as a whole: the frames that did work are not merged into a
    // partial result.
    EXPECT_EQ(Run(controller, Frames(3)), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "transform frame failed"));
    EXPECT_TRUE(Delivered().empty());
}

// The refusals go from a missing file to an empty one to a directory at the path; after them a
// proper file is accepted by the same controller, so a failed attempt leaves nothing that blocks
// the next.
TEST_F(IpsControllerTest, InitServerReadsTheWholeInitFile)
{
    IpsController controller;
    EXPECT_EQ(controller.InitServer(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR,
                          std::string("filePath[") + IpsController::INIT_FILE_PATH + "] is not Existing."));

    WriteFile(IpsController::INIT_FILE_PATH, "");
    EXPECT_EQ(controller.InitServer(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, std::string(IpsController::INIT_FILE_PATH) + " FileSize error"));

    // The empty file has to go first, because a directory cannot be made where a file of that name
    // exists.
    std::remove(Path(IpsController::INIT_FILE_PATH).c_str());
    MakeDir(IpsController::INIT_FILE_PATH);
    EXPECT_EQ(controller.InitServer(), -1);
    std::filesystem::remove(Path(IpsController::INIT_FILE_PATH));

    // 70000 bytes are more than 65536, so a reader that stops after one 64 KiB block or keeps the
    // size in 16 bits would lose the end of the file.
    const std::string blob(70000, '\x42');
    WriteFile(IpsController::INIT_FILE_PATH, blob);
    EXPECT_EQ(controller.InitServer(), 0);
    EXPECT_EQ(IpsServerControl::InitBlob(), std::vector<uint8_t>(blob.begin(), blob.end()));

    // The file is still the good one, so this -1 can only come from the server's refusal.
    IpsServerControl::FailOperation(IpsOp::INIT);
    EXPECT_EQ(controller.InitServer(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "IpsServer Init failed"));
}

// Uses the generator that reads a stored capture in place of scripted items, so the whole way from
// stored data to the merged picture is covered.
TEST_F(IpsControllerTest, RunOverAStoredCapture)
{
    capturewriter::CaptureOptions options = Capture(3, {1, 2, 3});
    capturewriter::WrittenCapture written = StoreCapture(options);
    // The fixture's device has to follow the capture, which brings its own device number.
    m_device = options.deviceId;
    IpsController controller;
    auto generator = std::make_shared<CapIpsRequestGenerator>(options.requestId, false);
    EXPECT_EQ(Run(controller, generator), 0);
    ASSERT_EQ(Delivered().size(), 1u);
    ImageEnhance::IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(Delivered()[0].outputId, output));
    EXPECT_EQ(output.requestId, options.requestId);
    // The expected picture is the mean over the stored frames, computed from the pixels that were
    // written and not from a fixed number.
    EXPECT_EQ(output.pixels, capturewriter::CaptureWriter::MeanOf(written.framePixels));
    std::vector<ImageEnhance::IpsLoadedRequest> loaded = IpsServerControl::LoadedRequests();
    ASSERT_EQ(loaded.size(), 1u);
    // Word 6 is the size of the first buffer, filled here from the capture's extra data; word 9 is
    // the size of the spare buffer and stays 0, as this capture brings none.
    EXPECT_EQ(loaded[0].info[6], options.extraSize);
    EXPECT_EQ(loaded[0].info[9], 0u);
}

}  // namespace
