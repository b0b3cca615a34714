// A capture whose run overruns the executor's watch: the client hears
// exactly once how it ended, whichever final message comes first.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/ExecuteCmdInfo.h"
#include "common/IQIRCommand.h"
#include "executor/ScheduleImplement.h"
#include "host/ips-server/IpsServerControl.h"
#include "platform/Mutex.h"
#include "request/RequestStateCtrler.h"
#include "stage/StagePaths.h"
#include "tests/pipeline/PipelineTest.h"
#include "tests/support/ScheduleImplementPeer.h"

namespace {

using namespace std::chrono_literals;
using ImageEnhance::IpsServerControl;

constexpr auto LONG_WAIT = 10s;

class RequestTimeoutTest : public testsupport::PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        m_callback = m_messages.Callback();
        ASSERT_EQ(m_impl.Initialize(m_callback), 0);
    }
    void TearDown() override
    {
        (void)m_impl.DeInitialize();
        PipelineTest::TearDown();
    }

    void Trigger(uint64_t id)
    {
        ExecuteCmdInfo info;
        info.uuid = id;
        info.command = std::make_shared<TrigProcCommand>(id, 1, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr);
        EXPECT_EQ(m_impl.ExecuteCommand({info}), 0);
    }

    bool WaitRemoved(uint64_t id)
    {
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        while (Ctrlers().GetCtrler(id) != nullptr) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    testsupport::MessageLog m_messages;
    QIRMsgCallback m_callback;
    ScheduleImplement m_impl;
};

TEST_F(RequestTimeoutTest, ServerAnsweringAfterTheWatchFiredSendsNoSecondFinalMessage)
{
    capturewriter::CaptureOptions options = Capture(3);
    StoreCapture(options);
    const uint64_t id = options.requestId;
    Ctrlers().CreateCtrler(id);
    testsupport::ScheduleImplementPeer::SetTimeout(m_impl, QIRReqType::CAP, 100ms);
    // Three frames of 150 ms each: the result comes well after the watch.
    IpsServerControl::SetFrameLatency(150ms);
    Trigger(id);

    ASSERT_TRUE(m_log.WaitFor("keyId " + std::to_string(id) + " timeout, abort process", LONG_WAIT));
    ASSERT_TRUE(m_log.WaitFor("success end", LONG_WAIT));
    ASSERT_TRUE(WaitRemoved(id));
    // The server did answer, after the watch.
    EXPECT_EQ(IpsServerControl::CallCount(ImageEnhance::IpsOp::BRIDGE_STOP), 1u);
    EXPECT_TRUE(m_log.InOrder({"keyId " + std::to_string(id) + " timeout", "ExecuteCore success"}));

    std::vector<QIRMsgDescriptor> finals = m_messages.Finals(id);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].msgType, QIRMsgType::ERROR);
    EXPECT_EQ(finals[0].payload.error.errorCode, ErrorCode::TIMEOUT);
    EXPECT_EQ(finals[0].msgInfo, "timeout" + std::to_string(id));
    EXPECT_TRUE(m_log.InOrder(
        {"keyId " + std::to_string(id) + " timeout", "keyId " + std::to_string(id) + " timeout, abort process"}));
}

TEST_F(RequestTimeoutTest, RunThatEndsBeforeTheWatchSendsOnlyItsResult)
{
    capturewriter::CaptureOptions options = Capture(2);
    StoreCapture(options);
    const uint64_t id = options.requestId;
    Ctrlers().CreateCtrler(id);
    Trigger(id);
    ASSERT_TRUE(m_messages.WaitFor(1, LONG_WAIT));
    ASSERT_TRUE(WaitRemoved(id));
    std::vector<QIRMsgDescriptor> finals = m_messages.Finals(id);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].msgType, QIRMsgType::PROCESS_DONE);
}

// What the time-out does to a request in each state: it is the final
// message only when none went out before it, and nothing follows it.
TEST_F(RequestTimeoutTest, TimeoutIsTheFinalMessageOnlyWhenNoneCameBefore)
{
    struct Case {
        const char *name;
        std::function<void(RequestStateCtrler &, const QIRMsgCallback &)> before;
        bool timeoutSent;
    };
    const QIRMsgProcessDone done{1, 2, 3, 4, false};
    const Case cases[] = {
        {"pending", [](RequestStateCtrler &, const QIRMsgCallback &) {}, true},
        {"processing", [](RequestStateCtrler &c, const QIRMsgCallback &) { c.ProcessStart(); }, true},
        {"result sent",
         [&done](RequestStateCtrler &c, const QIRMsgCallback &cb) {
             c.ProcessStart();
             c.CallbackJpeg(cb, done);
         },
         false},
        {"aborted",
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) {
             c.ProcessStart();
             c.Abort(cb);
         },
         false},
        {"closed with an error",
         [](RequestStateCtrler &c, const QIRMsgCallback &cb) {
             c.ChangeStateTo(RequestState::ERROR, ErrorCode::HIGH_THERMAL);
             c.DoCallback(cb);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageLog messages;
        QIRMsgCallback callback = messages.Callback();
        RequestStateCtrler ctrler(9, QIRReqType::CAP);
        c.before(ctrler, callback);
        const size_t before = messages.Messages().size();
        ctrler.CallbackTimeout(callback, QIRMsgDescriptor::MakeError(9, ErrorCode::TIMEOUT, "timeout9"));
        EXPECT_EQ(messages.Messages().size(), before + (c.timeoutSent ? 1 : 0));
        // Whatever the overrunning run does next sends nothing more.
        ctrler.CallbackJpeg(callback, done);
        ctrler.ChangeStateTo(RequestState::ERROR, ErrorCode::PROCESS_FAILED);
        ctrler.DoCallback(callback);
        EXPECT_EQ(messages.Messages().size(), before + (c.timeoutSent ? 1 : 0));
        ctrler.ChangeStateTo(RequestState::END, ErrorCode::NONE);
    }
}

// Holds the thread that logs the processing handler's closing line ("end,
// cost time" of RequestHandler's Execute) until the watch of the run has
// fired: the controller is gone from its manager by then, but the watch is
// still present.
class StallAfterTheHandlerClosed {
public:
    explicit StallAfterTheHandlerClosed(uint64_t id) : m_timeoutLine("keyId " + std::to_string(id) + " timeout") {}

    void OnLine(const testsupport::CaptureLogSink::Line &line) EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        if (line.message == m_timeoutLine) {
            m_fired = true;
            m_firedWhileStalled = m_stalled;
            m_cond.NotifyAll();
            return;
        }
        const bool closing = line.prefix.rfind("RequestHandler:", 0) == 0 &&
                             line.prefix.find(" Execute() ") != std::string::npos &&
                             line.message.rfind("end, cost time", 0) == 0;
        if (!closing || m_stalled) {
            return;
        }
        m_stalled = true;
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        while (!m_fired && m_cond.WaitUntil(lock, deadline)) {
        }
    }
    bool FiredWhileStalled() EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        return m_firedWhileStalled;
    }

private:
    const std::string m_timeoutLine;
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    bool m_fired GUARDED_BY(m_mutex) = false;
    bool m_stalled GUARDED_BY(m_mutex) = false;
    bool m_firedWhileStalled GUARDED_BY(m_mutex) = false;
};

// A watch that fires after the handler sent the result and closed the
// request, but before the executor removed the watch: the request already
// ended, so the time-out sends nothing and removes nothing.
TEST_F(RequestTimeoutTest, WatchFiringAfterTheHandlerClosedTheRequestDoesNothing)
{
    capturewriter::CaptureOptions options = Capture(2);
    StoreCapture(options);
    const uint64_t id = options.requestId;
    const std::string key = "keyId " + std::to_string(id);
    Ctrlers().CreateCtrler(id);
    auto stall = std::make_shared<StallAfterTheHandlerClosed>(id);
    m_log.SetHook([stall](const testsupport::CaptureLogSink::Line &line) { stall->OnLine(line); });
    // Long enough for the run to end first even on a slow machine; the
    // stall then lasts until the watch fires.
    testsupport::ScheduleImplementPeer::SetTimeout(m_impl, QIRReqType::CAP, 1500ms);
    Trigger(id);

    ASSERT_TRUE(m_log.WaitFor(key + " timeout", LONG_WAIT)) << "waited for the watch to fire";
    // The fire step ends with one of these lines.
    const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
    while (m_log.Count(key + " already has its final message, nothing to do") == 0 &&
           m_log.Count(key + " timeout, abort process") == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited for the fire step of " << key << " to end";
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(stall->FiredWhileStalled()) << "the watch did not fire inside the window";
    std::string name;
    const auto removed = std::chrono::steady_clock::now() + LONG_WAIT;
    while (testsupport::ScheduleImplementPeer::FindWatchItem(m_impl, id, name)) {
        ASSERT_LT(std::chrono::steady_clock::now(), removed) << "waited for the watch of " << id << " to go";
        std::this_thread::sleep_for(5ms);
    }

    std::vector<QIRMsgDescriptor> finals = m_messages.Finals(id);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].msgType, QIRMsgType::PROCESS_DONE);
    struct stat info {};
    EXPECT_EQ(stat(Path(PP_REQUEST_PATH + std::to_string(id)).c_str(), &info), 0) << "the stored request was removed";
    EXPECT_EQ(m_log.Count(key + " timeout, abort process"), 0u);
}

}  // namespace
