// The time-out path end to end: a capture whose run overruns its watch is
// removed from the store by the real remove-request handler, on the timer
// thread, while the run goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ExecuteCmdInfo.h"
#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/ICmdHandler.h"
#include "executor/ScheduleImplement.h"
#include "platform/Mutex.h"
#include "tests/support/HandlerStoreTest.h"
#include "tests/support/ScheduleImplementPeer.h"

namespace {

constexpr auto GENEROUS = std::chrono::seconds(30);

// Holds every run of the handler below until opened.
class Gate {
public:
    static Gate &Get()
    {
        static Gate *gate = new Gate();
        return *gate;
    }
    void Close()
    {
        platform::MutexLock lock(m_mutex);
        m_open = false;
    }
    void Open()
    {
        platform::MutexLock lock(m_mutex);
        m_open = true;
        m_cond.NotifyAll();
    }
    void Pass()
    {
        platform::MutexLock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        while (!m_open && m_cond.WaitUntil(lock, deadline)) {
        }
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    bool m_open GUARDED_BY(m_mutex) = true;
};

// A run that takes as long as the test says, on the otherwise unused GET_UUID.
class HoldingHandler : public ICmdHandler {
public:
    explicit HoldingHandler(const std::string &) : ICmdHandler(QIRExecuteType::GET_UUID) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand>, QIRMsgCallback &) override
    {
        Gate::Get().Pass();
        return 0;
    }
};

const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<HoldingHandler>("HoldingHandler");

ExecuteCmdInfo Entry(uint64_t uuid, bool waitFlag)
{
    ExecuteCmdInfo info;
    info.uuid = uuid;
    info.waitFlag = waitFlag;
    info.command = std::make_shared<QIRCommand>(QIRSchedulerType::ASYNC, QIRExecuteType::GET_UUID, QIRReqType::CAP);
    return info;
}

class TimeoutRemovalTest : public testsupport::HandlerStoreTest {
protected:
    void SetUp() override
    {
        HandlerStoreTest::SetUp();
        ASSERT_EQ(g_registered, 0);
    }
    void TearDown() override
    {
        Gate::Get().Open();
        if (m_impl != nullptr) {
            IScheduleImplement::Destroy(m_impl);
        }
        HandlerStoreTest::TearDown();
    }
    ScheduleImplement *m_impl = nullptr;
};

TEST_F(TimeoutRemovalTest, OverrunningCaptureIsRemovedWithItsFiles)
{
    WriteSizedRequest(QIRReqType::CAP, 21, 64 * 1024);
    WriteSizedRequest(QIRReqType::CAP, 22, 64 * 1024);
    LoadStore();
    ASSERT_TRUE(RequestOnDisk(QIRReqType::CAP, 21));

    QIRMsgCallback callback = m_messages.Callback();
    m_impl = static_cast<ScheduleImplement *>(IScheduleImplement::Create(callback));
    ASSERT_NE(m_impl, nullptr);
    testsupport::ScheduleImplementPeer::SetTimeout(*m_impl, QIRReqType::CAP, std::chrono::milliseconds(50));
    Gate::Get().Close();
    ASSERT_EQ(m_impl->ExecuteCommand({Entry(21, false)}), 0);

    // The timer thread logs this line after the error message went out.
    ASSERT_TRUE(m_log.WaitFor("keyId 21 timeout, abort process", GENEROUS));
    std::vector<QIRMsgDescriptor> sent = m_messages.All();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msgType, QIRMsgType::ERROR);
    EXPECT_EQ(sent[0].payload.error.requestId, 21u);
    EXPECT_EQ(sent[0].payload.error.errorCode, ErrorCode::TIMEOUT);
    // Removed while its run is still held.
    EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests(), (std::vector<uint64_t>{22}));
    EXPECT_FALSE(Exists(RecordPath(QIRReqType::CAP, 21)));
    EXPECT_FALSE(Exists(ExtraPath(QIRReqType::CAP, 21)));
    EXPECT_TRUE(RequestOnDisk(QIRReqType::CAP, 22));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "reqType 1, requestId=21, "));
    ExpectStoreMatchesDisk();

    Gate::Get().Open();
    ASSERT_EQ(m_impl->ExecuteCommand({Entry(999, true)}), 0);
    // Still one message: the named removal sends none.
    EXPECT_EQ(m_messages.All().size(), 1u);
}

}  // namespace
