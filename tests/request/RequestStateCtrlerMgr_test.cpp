/*
 * Checks how a manager keeps per-request state controllers in creation order while they are
 * created, looked up, walked and destroyed by request id. Each test builds its own manager,
 * fetches controllers through lookup or a walk, and ties them to captured log lines by address.
 * Shared pointers held by a test outlive removal from the manager, so controllers are moved to END
 * before their last reference goes. The closing test leaves one in PENDING on purpose to see the
 * error that its destruction logs.
 */
#include "request/RequestStateCtrlerMgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/Watchdog.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

std::string Addr(const void *object)
{
    char text[32] = {0};
    // Bare hex without a 0x prefix, as the expected log lines have it; 16 digits and the
    // terminator fit easily in 32 bytes.
    std::snprintf(text, sizeof(text), "%lx", platform::LogAddr(object));
    return text;
}

// Creation and removal log the same form, with the size taken after the change: the third creation
// gives 3, removing a sole controller gives 0.
std::string SizeLine(const void *ctrler, uint64_t id, size_t size)
{
    return Addr(ctrler) + ", requestId = " + std::to_string(id) + ", remaining size = " + std::to_string(size);
}

// Ends a controller so that its destruction is quiet.
void Close(const std::shared_ptr<RequestStateCtrler> &ctrler)
{
    ctrler->ChangeStateTo(RequestState::END, ErrorCode::NONE);
}

class RequestStateCtrlerMgrTest : public ::testing::Test {
protected:
    // Outlives the locals of a test body, so it is still there when the manager and the held
    // controllers are destroyed.
    testsupport::LogCapture m_log;
};

TEST_F(RequestStateCtrlerMgrTest, CreateGetAndDestroyKeepCreationOrder)
{
    RequestStateCtrlerMgr mgr(QIRReqType::VID);
    mgr.CreateCtrler(1);
    mgr.CreateCtrler(2);
    mgr.CreateCtrler(3);
    auto first = mgr.GetCtrler(1);
    auto second = mgr.GetCtrler(2);
    auto third = mgr.GetCtrler(3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(
        m_log.InOrder({SizeLine(first.get(), 1, 1), SizeLine(second.get(), 2, 2), SizeLine(third.get(), 3, 3)}));
    EXPECT_EQ(mgr.GetCtrler(4), nullptr);

    // The controllers carry the manager's type: an abort sends the video form.
    std::vector<QIRMsgDescriptor> msgs;
    first->Abort([&msgs](const QIRMsgDescriptor &msg) { msgs.push_back(msg); });
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].msgType, QIRMsgType::VID_ERROR);

    // Erasing from the middle keeps the order of the rest.
    mgr.DestoryCtrler(2);
    EXPECT_TRUE(m_log.Has(LOG_INFO, SizeLine(second.get(), 2, 2)));
    EXPECT_EQ(mgr.GetCtrler(2), nullptr);
    std::vector<uint64_t> order;
    mgr.ForEach([&order](std::shared_ptr<RequestStateCtrler> ctrler) { order.push_back(ctrler->GetRequestId()); });
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 3}));

    // A removed controller lives on while a user holds it.
    EXPECT_EQ(second->GetRequestId(), 2u);
    // Only the local pointer is left, so the manager has let go. This must come before the closing
    // loop, whose initializer list copies the pointers.
    EXPECT_EQ(second.use_count(), 1);

    mgr.DestoryCtrler(2);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "can't find requestId = 2"));
    for (const auto &ctrler : {first, second, third}) {
        Close(ctrler);
    }
}

TEST_F(RequestStateCtrlerMgrTest, TwoControllersForOneIdOlderFirst)
{
    RequestStateCtrlerMgr mgr(QIRReqType::CAP);
    mgr.CreateCtrler(7);
    auto older = mgr.GetCtrler(7);
    // Moves the older one out of PENDING, so that the PENDING state seen after the first removal
    // can only belong to the newer one.
    older->ProcessStart();
    mgr.CreateCtrler(7);
    EXPECT_EQ(mgr.GetCtrler(7), older);

    size_t count = 0;
    std::shared_ptr<RequestStateCtrler> newer;
    // The walk follows creation order, so the last assignment leaves the newer controller.
    mgr.ForEach([&](std::shared_ptr<RequestStateCtrler> ctrler) {
        ++count;
        newer = ctrler;
    });
    EXPECT_EQ(count, 2u);
    ASSERT_NE(newer, older);
    EXPECT_TRUE(m_log.Has(LOG_INFO, SizeLine(newer.get(), 7, 2)));

    // One call removes one controller, the oldest with that id; the second needs a call of its
    // own.
    mgr.DestoryCtrler(7);
    EXPECT_TRUE(m_log.Has(LOG_INFO, SizeLine(older.get(), 7, 1)));
    EXPECT_EQ(mgr.GetCtrler(7), newer);
    EXPECT_EQ(newer->GetState(), RequestState::PENDING);
    mgr.DestoryCtrler(7);
    EXPECT_EQ(mgr.GetCtrler(7), nullptr);
    Close(older);
    Close(newer);
}

// The abort handler aborts every controller from inside ForEach, and each
// abort error reaches the client, who may call back into the manager: the
// function runs without the manager's mutex, over the controllers present
// when the walk began.
TEST_F(RequestStateCtrlerMgrTest, AbortEveryControllerFromForEach)
{
    RequestStateCtrlerMgr mgr(QIRReqType::CAP);
    mgr.CreateCtrler(1);
    mgr.CreateCtrler(2);
    mgr.CreateCtrler(3);
    // Three starting states give three outcomes: pending 1 becomes ABORTED, started 2 becomes
    // ABORTING, and complete 3 stays as it is and sends nothing, hence the expected {1, 2}.
    mgr.GetCtrler(2)->ProcessStart();
    mgr.GetCtrler(3)->ChangeStateTo(RequestState::COMPLETE, ErrorCode::NONE);

    std::vector<uint64_t> aborted;
    // The client retries each aborted image at once.
    const QIRMsgCallback callback = [&aborted, &mgr](const QIRMsgDescriptor &msg) {
        EXPECT_EQ(msg.msgType, QIRMsgType::ERROR);
        EXPECT_EQ(msg.payload.error.errorCode, ErrorCode::ABORT);
        aborted.push_back(msg.payload.error.requestId);
        EXPECT_NE(mgr.GetCtrler(msg.payload.error.requestId), nullptr);
        // Adds 11 and 12 during the walk. Had the walk reached them, their ids would show up in
        // the aborted list too.
        mgr.CreateCtrler(msg.payload.error.requestId + 10);
    };
    {
        // If the walk held the mutex, the lookup inside the callback could block for ever, so the
        // wait is bounded.
        testsupport::Watchdog watchdog("a callback into the manager from ForEach", std::chrono::seconds(20));
        mgr.ForEach([&callback](std::shared_ptr<RequestStateCtrler> ctrler) { ctrler->Abort(callback); });
    }
    EXPECT_EQ(aborted, (std::vector<uint64_t>{1, 2}));
    // The controllers created meanwhile were not visited.
    EXPECT_EQ(mgr.GetCtrler(11)->GetState(), RequestState::PENDING);
    EXPECT_EQ(mgr.GetCtrler(12)->GetState(), RequestState::PENDING);
    EXPECT_EQ(mgr.GetCtrler(1)->GetState(), RequestState::ABORTED);
    EXPECT_EQ(mgr.GetCtrler(2)->GetState(), RequestState::ABORTING);
    EXPECT_EQ(mgr.GetCtrler(3)->GetState(), RequestState::COMPLETE);
    // Closes all five, the two created by the callback included.
    mgr.ForEach(Close);
}

TEST_F(RequestStateCtrlerMgrTest, DestroyingTheLastReferenceLogsTheStateError)
{
    RequestStateCtrlerMgr mgr(QIRReqType::CAP);
    mgr.CreateCtrler(5);
    // The temporary pointer dies with this statement, leaving the manager as sole owner. The
    // address is kept as text because the object is gone when the log is checked.
    const std::string addr = Addr(mgr.GetCtrler(5).get());
    mgr.DestoryCtrler(5);
    EXPECT_TRUE(m_log.InOrder(
        {addr + ", requestId = 5, remaining size = 0", addr + " , requestId = 5, state = PENDING error"}));
}

}  // namespace
