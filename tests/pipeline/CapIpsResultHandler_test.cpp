/*
 * Checks how the handler turns a run's outcome into a state change of the request's controller and
 * a message to the client. Each test starts from a controller already in PROCESSING, feeds the
 * handler a result or an end-of-run event, and then reads the controller's state and the recorded
 * messages. The rule behind the cases is that a request yields at most one message, even when an
 * error or an abort meets a result.
 */
#include "pipeline/CapIpsResultHandler.h"

#include <gtest/gtest.h>

#include <memory>

#include "request/RequestStateCtrler.h"
#include "tests/pipeline/PipelineTest.h"

namespace {

class CapIpsResultHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { m_callback = m_messages.Callback(); }

    // Results are only accepted while the request is processing, so the controller is moved there
    // before a handler gets it.
    std::shared_ptr<RequestStateCtrler> Processing()
    {
        auto ctrler = std::make_shared<RequestStateCtrler>(REQUEST, QIRReqType::CAP);
        EXPECT_TRUE(ctrler->ProcessStart());
        return ctrler;
    }

    static constexpr uint64_t REQUEST = 77;
    testsupport::LogCapture m_log;
    testsupport::MessageLog m_messages;
    QIRMsgCallback m_callback;
};

TEST_F(CapIpsResultHandlerTest, ResultBecomesTheDoneMessageWithTheDegradedFlag)
{
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        // A fresh log for each pass, so the count of one message below does not include the
        // previous pass.
        testsupport::MessageLog messages;
        QIRMsgCallback callback = messages.Callback();
        auto ctrler = Processing();
        CapIpsResultHandler handler(REQUEST, ctrler, callback, escape);
        // A first field of 0 means success; 2, 3072 and 41 must come out as output format, size
        // and id.
        EXPECT_EQ(handler.ProcessResult(ImageEnhance::ImageEnhanceServerRet{0, 2, 3072, 41}), 0);
        ASSERT_EQ(messages.Messages().size(), 1u);
        const QIRMsgDescriptor msg = messages.Messages()[0];
        EXPECT_EQ(msg.msgType, QIRMsgType::PROCESS_DONE);
        EXPECT_EQ(msg.payload.processDone.uuid, REQUEST);
        EXPECT_EQ(msg.payload.processDone.outputFormat, 2u);
        EXPECT_EQ(msg.payload.processDone.outputSize, 3072u);
        EXPECT_EQ(msg.payload.processDone.outputId, 41u);
        EXPECT_EQ(msg.payload.processDone.isDegradedImage, escape);
        EXPECT_EQ(ctrler->GetState(), RequestState::COMPLETE);
        ctrler->DoCallback(callback);
    }
}

TEST_F(CapIpsResultHandlerTest, FailedResultRecordIsNotReportedAsDone)
{
    auto ctrler = Processing();
    CapIpsResultHandler handler(REQUEST, ctrler, m_callback, false);
    // A nonzero first field marks a failed run. ProcessResult still returns 0, but it sends
    // nothing and leaves the state alone, so that the later OnError can decide the outcome.
    EXPECT_EQ(handler.ProcessResult(ImageEnhance::ImageEnhanceServerRet{1, 0, 0, 0}), 0);
    EXPECT_TRUE(m_messages.Messages().empty());
    EXPECT_EQ(ctrler->GetState(), RequestState::PROCESSING);
    // The run then counts as failed, and the client hears that.
    EXPECT_EQ(handler.OnError(), 0);
    ctrler->DoCallback(m_callback);
    ASSERT_EQ(m_messages.Messages().size(), 1u);
    EXPECT_EQ(m_messages.Messages()[0].msgType, QIRMsgType::ERROR);
    EXPECT_EQ(m_messages.Messages()[0].payload.error.errorCode, ErrorCode::PROCESS_FAILED);
}

TEST_F(CapIpsResultHandlerTest, ErrorAfterADeliveredResultChangesTheStateButSendsNothing)
{
    auto ctrler = Processing();
    CapIpsResultHandler handler(REQUEST, ctrler, m_callback, false);
    handler.ProcessResult(ImageEnhance::ImageEnhanceServerRet{0, 1, 1, 1});
    // The result has already completed the request and sent its message. OnError overwrites
    // COMPLETE with ERROR, yet DoCallback adds no second message.
    EXPECT_EQ(handler.OnError(), 0);
    EXPECT_EQ(ctrler->GetState(), RequestState::ERROR);
    EXPECT_EQ(ctrler->GetErrorCode(), ErrorCode::PROCESS_FAILED);
    ctrler->DoCallback(m_callback);
    EXPECT_EQ(m_messages.Messages().size(), 1u);
}

TEST_F(CapIpsResultHandlerTest, AbortPauseAndSuccessChangeNothing)
{
    auto ctrler = Processing();
    CapIpsResultHandler handler(REQUEST, ctrler, m_callback, false);
    EXPECT_EQ(handler.OnAbort(), 0);
    EXPECT_EQ(handler.OnPause(), 0);
    EXPECT_EQ(handler.OnSuccess(nullptr), 0);
    EXPECT_EQ(ctrler->GetState(), RequestState::PROCESSING);
    EXPECT_TRUE(m_messages.Messages().empty());
    // None of the three events ended the request, so the test closes it itself.
    ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

TEST_F(CapIpsResultHandlerTest, ResultForARequestNoLongerProcessingIsRefused)
{
    auto ctrler = Processing();
    ctrler->Abort(m_callback);
    CapIpsResultHandler handler(REQUEST, ctrler, m_callback, false);
    handler.ProcessResult(ImageEnhance::ImageEnhanceServerRet{0, 1, 1, 1});
    // The abort's message stays the only one; the result that arrives after it produces no done
    // message.
    ASSERT_EQ(m_messages.Messages().size(), 1u);
    EXPECT_EQ(m_messages.Messages()[0].payload.error.errorCode, ErrorCode::ABORT);
    ctrler->DoCallback(m_callback);
}

}  // namespace
