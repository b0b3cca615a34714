/*
 * Runs the handler that copies the ids of the request store into the command that asks for them.
 * The answer travels in m_pendingRequests and not through the callback, which stays empty here.
 * Requests are created in the store first, then Execute is called on the handler directly, without
 * a manager.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/IQIRCommand.h"
#include "executor/handlers/GetPendingRequesrsHandler.h"
#include "tests/support/HandlerStoreTest.h"

namespace {

using platform::LOG_ERROR;

class GetPendingRequestsHandlerTest : public testsupport::HandlerStoreTest {
protected:
    GetPendingRequestsHandler m_handler{"GetPendingRequestsHandler"};
    QIRMsgCallback m_callback;
};

TEST_F(GetPendingRequestsHandlerTest, StoredIdsReplaceWhatTheCommandHeld)
{
    struct Case {
        std::vector<uint64_t> stored;
        std::vector<uint64_t> before;
        std::vector<uint64_t> expected;
    };
    // The ids come back in ascending order, not in order of creation: 17 and 5 give 5 and 17. Old
    // content is replaced, not merged, and an empty store clears it.
    const Case cases[] = {
        {{17, 5}, {}, {5, 17}},
        {{17, 5}, {99, 1, 5}, {5, 17}},
        {{}, {3}, {}},
    };
    for (const Case &c : cases) {
        // The store keeps its requests from row to row, so it is emptied first.
        Store().RemoveAllRequest();
        for (uint64_t id : c.stored) {
            ASSERT_NE(Store().CreateRequestData(id), nullptr);
        }
        auto command = std::make_shared<GetPendingRequestsCommand>(QIRReqType::CAP);
        command->m_pendingRequests = c.before;
        EXPECT_EQ(m_handler.Execute(command, m_callback), 0);
        EXPECT_EQ(command->m_pendingRequests, c.expected);
    }
}

TEST_F(GetPendingRequestsHandlerTest, RefusalLeavesTheCommandAsItWas)
{
    ASSERT_NE(Store().CreateRequestData(5), nullptr);
    struct Case {
        std::shared_ptr<GetPendingRequestsCommand> command;
        const char *line;
    };
    // 0 is neither VID nor CAP, so the request type is what gets refused here.
    auto invalidType = std::make_shared<GetPendingRequestsCommand>(static_cast<QIRReqType>(0));
    auto wrongPair = std::make_shared<GetPendingRequestsCommand>(QIRReqType::CAP);
    wrongPair->m_schedulerType = QIRSchedulerType::ASYNC;
    const Case cases[] = {
        {invalidType, "!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP) is true, return -1!"},
        {wrongPair, "command == nullptr is true, return -1!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        m_log.Clear();
        // A marker that is not in the store, which holds 5, so both clearing and filling the list
        // would show.
        c.command->m_pendingRequests = {42};
        EXPECT_EQ(m_handler.Execute(c.command, m_callback), -1);
        EXPECT_TRUE(m_log.Has(LOG_ERROR, c.line));
        EXPECT_EQ(c.command->m_pendingRequests, (std::vector<uint64_t>{42}));
    }
}

}  // namespace
