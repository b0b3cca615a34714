/*
 * Checks that the init handler loads the server once for a proper command, reports a failed load
 * with -1, and turns other commands away before the server is called. IpsServerControl holds state
 * for the whole process, so it is reset before and after each test; it also makes a load fail and
 * counts the calls.
 */
#include "executor/handlers/InitIpsHandler.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/IQIRCommand.h"
#include "host/ips-server/IpsServerControl.h"
#include "tests/support/LogCapture.h"

namespace {

using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using platform::LOG_ERROR;
using platform::LOG_INFO;

class InitIpsHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IpsServerControl::Reset();
        m_log.Clear();
    }
    void TearDown() override { IpsServerControl::Reset(); }

    testsupport::LogCapture m_log;
    InitIpsHandler m_handler{"InitIpsHandler"};
    QIRMsgCallback m_callback;
};

TEST_F(InitIpsHandlerTest, LoadsTheServer)
{
    EXPECT_EQ(m_handler.Execute(std::make_shared<InitIpsCommand>(), m_callback), 0);
    EXPECT_TRUE(IpsServerControl::IsLoaded());
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::LOAD_IPS), 1u);
    EXPECT_TRUE(m_log.InOrder({"enter", "exit"}));
}

TEST_F(InitIpsHandlerTest, FailedLoadIsReportedWithoutExit)
{
    // Set before Execute, so that the load made by the handler is the one that fails.
    IpsServerControl::FailOperation(IpsOp::LOAD_IPS);
    EXPECT_EQ(m_handler.Execute(std::make_shared<InitIpsCommand>(), m_callback), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "IpsServer LoadIps failed"));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "enter"));
    EXPECT_FALSE(m_log.Has(LOG_INFO, "exit"));
    EXPECT_FALSE(IpsServerControl::IsLoaded());
}

TEST_F(InitIpsHandlerTest, CommandOfAnotherKindIsRefusedBeforeTheServer)
{
    auto wrongPair = std::make_shared<InitIpsCommand>();
    wrongPair->m_schedulerType = QIRSchedulerType::ASYNC;
    // Null, a command of another class, and the right class with the wrong scheduler type all end
    // in the same log line.
    for (const std::shared_ptr<QIRCommand> &command :
         {std::shared_ptr<QIRCommand>(), std::shared_ptr<QIRCommand>(std::make_shared<AbortCommand>(0)),
          std::shared_ptr<QIRCommand>(wrongPair)}) {
        m_log.Clear();
        EXPECT_EQ(m_handler.Execute(command, m_callback), -1);
        EXPECT_TRUE(m_log.Has(LOG_ERROR, "get InitIpsCommand failed"));
        EXPECT_FALSE(m_log.Has(LOG_INFO, "exit"));
    }
    // Counted over all three commands, so none of them got as far as loading.
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::LOAD_IPS), 0u);
}

}  // namespace
