// The abort and the pause handler against the request state controllers.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/IQIRCommand.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/AbortHandler.h"
#include "executor/handlers/PauseHandler.h"
#include "pipeline/IpsController.h"
#include "platform/Mutex.h"
#include "request/RequestStateCtrlerMgr.h"
#include "tests/support/DeviceTest.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

int Tid()
{
    return static_cast<int>(syscall(SYS_gettid));
}

struct Sent {
    QIRMsgDescriptor msg;
    int tid;
};

class InterruptHandlersTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        static const bool registered = [] {
            yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::Register({QIRReqType::CAP, QIRReqType::VID});
            return true;
        }();
        (void)registered;
        // Ids of their own per test, so that no run sees another's controllers.
        static std::atomic<uint64_t> nextBase{1000};
        m_base = nextBase.fetch_add(100);
    }
    void TearDown() override
    {
        // Closes and drops what the test created, as the processing handler would.
        QIRMsgCallback ignore = [](const QIRMsgDescriptor &) {};
        for (const auto &created : m_created) {
            std::shared_ptr<RequestStateCtrler> ctrler = Mgr(created.first).GetCtrler(created.second);
            if (ctrler != nullptr) {
                ctrler->DoCallback(ignore);
                Mgr(created.first).DestoryCtrler(created.second);
            }
        }
        DeviceTest::TearDown();
    }

    static RequestStateCtrlerMgr &Mgr(QIRReqType type)
    {
        return *yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(type);
    }
    std::shared_ptr<RequestStateCtrler> Create(QIRReqType type, uint64_t offset, bool processing = false)
    {
        const uint64_t id = m_base + offset;
        Mgr(type).CreateCtrler(id);
        m_created.emplace_back(type, id);
        std::shared_ptr<RequestStateCtrler> ctrler = Mgr(type).GetCtrler(id);
        if (processing) {
            EXPECT_TRUE(ctrler->ProcessStart());
        }
        return ctrler;
    }
    QIRMsgCallback Recorder()
    {
        return [this](const QIRMsgDescriptor &msg) {
            platform::MutexLock lock(m_mutex);
            m_sent.push_back({msg, Tid()});
        };
    }
    std::vector<Sent> SentMessages()
    {
        platform::MutexLock lock(m_mutex);
        return m_sent;
    }

    uint64_t m_base = 0;
    std::vector<std::pair<QIRReqType, uint64_t>> m_created;
    platform::Mutex m_mutex;
    std::vector<Sent> m_sent GUARDED_BY(m_mutex);
};

TEST_F(InterruptHandlersTest, AbortSendsOneErrorPerCaptureInFlightBeforeItReturns)
{
    auto pendingA = Create(QIRReqType::CAP, 1);
    auto processing = Create(QIRReqType::CAP, 2, true);
    auto pendingB = Create(QIRReqType::CAP, 3);
    auto video = Create(QIRReqType::VID, 4);
    AbortHandler handler("AbortHandler");
    QIRMsgCallback callback = Recorder();

    // The command names video; captures are aborted all the same.
    EXPECT_EQ(handler.Execute(std::make_shared<AbortCommand>(777, QIRReqType::VID), callback), 0);

    std::vector<Sent> sent = SentMessages();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].msg.msgType, QIRMsgType::ERROR);
        EXPECT_EQ(sent[i].msg.payload.error.requestId, m_base + 1 + i) << "oldest first";
        EXPECT_EQ(sent[i].msg.payload.error.errorCode, ErrorCode::ABORT);
        EXPECT_EQ(sent[i].tid, Tid()) << "sent on the caller's thread";
    }
    EXPECT_EQ(pendingA->GetState(), RequestState::ABORTED);
    EXPECT_EQ(pendingB->GetState(), RequestState::ABORTED);
    EXPECT_EQ(processing->GetState(), RequestState::ABORTING);
    EXPECT_EQ(video->GetState(), RequestState::PENDING);
    // The processing session is told too (none runs here; an earlier abort
    // of the process may still stand).
    EXPECT_TRUE(m_log.Has(LOG_INFO, "m_bridge is null") || m_log.Has(LOG_INFO, "aborted already, return"));

    // The run that was processing ends later and closes its controller:
    // no second message.
    processing->DoCallback(callback);
    EXPECT_EQ(processing->GetState(), RequestState::END);
    EXPECT_EQ(SentMessages().size(), 3u);

    // A second abort reaches only controllers that are still in flight.
    EXPECT_EQ(handler.Execute(std::make_shared<AbortCommand>(778), callback), 0);
    EXPECT_EQ(SentMessages().size(), 3u);
}

TEST_F(InterruptHandlersTest, RefusedAbortAbortsNothing)
{
    auto pending = Create(QIRReqType::CAP, 1);
    AbortHandler handler("AbortHandler");
    QIRMsgCallback callback = Recorder();

    auto async = std::make_shared<AbortCommand>(5);
    async->m_schedulerType = QIRSchedulerType::ASYNC;
    EXPECT_EQ(handler.Execute(async, callback), -1);
    EXPECT_EQ(handler.Execute(nullptr, callback), -1);
    EXPECT_EQ(handler.Execute(std::make_shared<PauseCommand>(QIRReqType::CAP, m_base + 1), callback), -1);
    EXPECT_EQ(m_log.Count(LOG_ERROR, "command == nullptr is true, return -1!"), 3u);
    EXPECT_EQ(pending->GetState(), RequestState::PENDING);
    EXPECT_TRUE(SentMessages().empty());
}

TEST_F(InterruptHandlersTest, PauseReachesOnlyVideoRequests)
{
    auto capture = Create(QIRReqType::CAP, 1);
    auto pendingVideo = Create(QIRReqType::VID, 2);
    auto processingVideo = Create(QIRReqType::VID, 3, true);
    PauseHandler handler("PauseHandler");
    QIRMsgCallback callback = Recorder();

    EXPECT_EQ(handler.Execute(std::make_shared<PauseCommand>(QIRReqType::CAP, m_base + 1), callback), 0);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "only video support pause now"));
    EXPECT_EQ(capture->GetState(), RequestState::PENDING);

    EXPECT_EQ(handler.Execute(std::make_shared<PauseCommand>(QIRReqType::VID, m_base + 2), callback), 0);
    EXPECT_EQ(handler.Execute(std::make_shared<PauseCommand>(QIRReqType::VID, m_base + 3), callback), 0);
    EXPECT_EQ(pendingVideo->GetState(), RequestState::PAUSED);
    EXPECT_EQ(processingVideo->GetState(), RequestState::PAUSING);
    EXPECT_EQ(processingVideo->GetErrorCode(), ErrorCode::PAUSE);
    // The pause error leaves when the controller is closed, not now.
    EXPECT_TRUE(SentMessages().empty());

    EXPECT_EQ(handler.Execute(std::make_shared<PauseCommand>(QIRReqType::VID, m_base + 99), callback), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "reqStateCtrler == nullptr is true, return -1!"));

    auto async = std::make_shared<PauseCommand>(QIRReqType::VID, m_base + 2);
    async->m_schedulerType = QIRSchedulerType::ASYNC;
    EXPECT_EQ(handler.Execute(async, callback), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "command == nullptr is true, return -1!"));
    EXPECT_TRUE(SentMessages().empty());
}

// The abort reaches the processing session with the command's time stamp,
// also when no request is in flight: a run whose request is older than the
// abort is then stopped when it starts, a newer one is not.
TEST_F(InterruptHandlersTest, AbortTellsTheSessionTheCommandsTimeStampEvenWithNothingInFlight)
{
    struct Case {
        const char *name;
        uint64_t requestTimestamp;
        int32_t initResult;  // 1 aborted; -1 went on (and failed for want of a generator)
        const char *line;
    };
    constexpr uint64_t ABORT_TIMESTAMP = 5000;
    const Case cases[] = {
        {"request older than the abort", ABORT_TIMESTAMP - 1, 1, "aborted"},
        {"request as old as the abort", ABORT_TIMESTAMP, -1, "abort happend before request, ignore"},
    };
    IpsController &controller = IpsController::GetInstance();
    AbortHandler handler("AbortHandler");
    QIRMsgCallback callback = Recorder();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An abort that an earlier test left standing is used up first.
        (void)controller.Init(nullptr, 0, nullptr);
        m_log.Clear();
        ASSERT_EQ(handler.Execute(std::make_shared<AbortCommand>(ABORT_TIMESTAMP), callback), 0);
        EXPECT_EQ(controller.Init(nullptr, c.requestTimestamp, nullptr), c.initResult);
        EXPECT_TRUE(m_log.Has(LOG_INFO, "timestamp abort   = " + std::to_string(ABORT_TIMESTAMP)));
        EXPECT_TRUE(m_log.Has(LOG_INFO, c.line));
    }
    EXPECT_TRUE(SentMessages().empty());
}

}  // namespace
