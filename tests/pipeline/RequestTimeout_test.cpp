// A capture whose run overruns the executor's watch: the client hears
// exactly once how it ended, whichever final message comes first.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/ExecuteCmdInfo.h"
#include "common/IQIRCommand.h"
#include "executor/ScheduleImplement.h"
#include "host/IpsServerControl.h"
#include "request/RequestStateCtrler.h"
#include "tests/pipeline/PipelineTest.h"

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
    m_impl.SetTimeoutForTest(QIRReqType::CAP, 100ms);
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

}  // namespace
