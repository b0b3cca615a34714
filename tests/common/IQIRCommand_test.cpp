/*
 * Checks that each command class sets its own pair of scheduler type and execute type, and that
 * NarrowCommand turns a base pointer back into the class only when both the pair and the real
 * object agree. The remaining tests look at one command each: what a TrigProcCommand without a
 * handle holds and logs, and how a result written into a command gets back to the code that made
 * it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/ExecuteCmdInfo.h"
#include "common/IQIRCommand.h"
#include "tests/support/LogCapture.h"

namespace {

// One command held through its base class, next to the pair its constructor has to set.
struct PairCase {
    std::shared_ptr<QIRCommand> command;
    QIRSchedulerType schedulerType;
    QIRExecuteType executeType;
};

// T cannot be deduced from the argument, so the caller names the class to try.
template <class T>
bool Narrows(const std::shared_ptr<QIRCommand> &command)
{
    return NarrowCommand<T>(command) != nullptr;
}

TEST(IQIRCommandTest, EveryClassCarriesItsPair)
{
    // The TrigProcCommand row has a null handle, which logs an error line; the capture takes it in
    // and this test does not look at it.
    testsupport::LogCapture log;
    const PairCase cases[] = {
        {std::make_shared<TrigProcCommand>(1, 2, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr),
         QIRSchedulerType::ASYNC, QIRExecuteType::TRIG_PROC},
        {std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, 1), QIRSchedulerType::ASYNC,
         QIRExecuteType::REMOVE_REQUEST},
        {std::make_shared<RemoveAllRequestsCommand>(QIRReqType::CAP), QIRSchedulerType::ASYNC,
         QIRExecuteType::REMOVE_ALL_REQUESTS},
        {std::make_shared<AbortCommand>(3), QIRSchedulerType::SYNC, QIRExecuteType::ABORT},
        {std::make_shared<InitIpsCommand>(), QIRSchedulerType::SYNC, QIRExecuteType::INIT_IPS},
        {std::make_shared<SubmitRequestDoneCommand>(QIRReqType::CAP, 1), QIRSchedulerType::SYNC,
         QIRExecuteType::SUBMIT_REQUEST},
        {std::make_shared<GetPendingRequestsCommand>(QIRReqType::CAP), QIRSchedulerType::SYNC,
         QIRExecuteType::GET_PENDING_REQUESTS},
        {std::make_shared<PauseCommand>(QIRReqType::VID, 1), QIRSchedulerType::SYNC, QIRExecuteType::PAUSE},
        {std::make_shared<CloudRequestDoneCommand>(1), QIRSchedulerType::SYNC, QIRExecuteType::CLOUD_REQUEST_DONE},
        {std::make_shared<RemoveCloudImageCommand>(1, true), QIRSchedulerType::SYNC,
         QIRExecuteType::REMOVE_CLOUD_IMAGE},
        {std::make_shared<GetRawDataCommand>(1), QIRSchedulerType::SYNC, QIRExecuteType::GET_RAW_DATA},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.command->m_schedulerType, c.schedulerType);
        EXPECT_EQ(c.command->m_executeType, c.executeType);
    }
    // The class is a template argument and so cannot come from the loop above. The indexes follow
    // the order of the table: a row put in the middle shifts all the later ones.
    EXPECT_TRUE(Narrows<TrigProcCommand>(cases[0].command));
    EXPECT_TRUE(Narrows<RemoveRequestCommand>(cases[1].command));
    EXPECT_TRUE(Narrows<RemoveAllRequestsCommand>(cases[2].command));
    EXPECT_TRUE(Narrows<AbortCommand>(cases[3].command));
    EXPECT_TRUE(Narrows<InitIpsCommand>(cases[4].command));
    EXPECT_TRUE(Narrows<SubmitRequestDoneCommand>(cases[5].command));
    EXPECT_TRUE(Narrows<GetPendingRequestsCommand>(cases[6].command));
    EXPECT_TRUE(Narrows<PauseCommand>(cases[7].command));
    EXPECT_TRUE(Narrows<CloudRequestDoneCommand>(cases[8].command));
    EXPECT_TRUE(Narrows<RemoveCloudImageCommand>(cases[9].command));
    EXPECT_TRUE(Narrows<GetRawDataCommand>(cases[10].command));
}

TEST(IQIRCommandTest, NarrowingRefusesAWrongPairNullAndAMislabelledObject)
{
    auto abort = std::make_shared<AbortCommand>(3);
    // The object is still a real AbortCommand, so only the comparison of the pair can refuse it.
    abort->m_schedulerType = QIRSchedulerType::ASYNC;
    EXPECT_EQ(NarrowCommand<AbortCommand>(abort), nullptr);
    EXPECT_EQ(NarrowCommand<AbortCommand>(nullptr), nullptr);
    // A plain command that claims the pair of another class is not treated as it.
    auto plain = std::make_shared<QIRCommand>(QIRSchedulerType::SYNC, QIRExecuteType::ABORT, QIRReqType{});
    EXPECT_EQ(NarrowCommand<AbortCommand>(plain), nullptr);
    // Here object and pair agree with each other, but they belong to a class other than the one
    // asked for.
    EXPECT_EQ(NarrowCommand<RemoveRequestCommand>(
                  std::make_shared<TrigProcCommand>(1, 2, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr)),
              nullptr);
}

TEST(IQIRCommandTest, TrigProcCommandWithoutHandleLogsTheGuard)
{
    testsupport::LogCapture log;
    auto cmd = std::make_shared<TrigProcCommand>(42, 1000, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr);
    EXPECT_EQ(cmd->m_uuid, 42u);
    EXPECT_EQ(cmd->m_timestamp, 1000u);
    // Without a handle the three busy pointers stay null, so whoever uses them has to allow for
    // that.
    EXPECT_EQ(cmd->m_ipsBusyMutex, nullptr);
    EXPECT_EQ(cmd->m_ipsBusyCond, nullptr);
    EXPECT_EQ(cmd->m_ipsBusyFlag, nullptr);
    EXPECT_FALSE(cmd->m_thermalEscape);
    auto lines = log.Lines();
    // An assertion and not an expectation, since lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, platform::LOG_ERROR);
    EXPECT_EQ(lines[0].message, "handle == nullptr is true!");
    // Searching backwards from position 0 can only match at the very start, so this is a
    // starts-with check; the rest of the prefix stays open.
    EXPECT_EQ(lines[0].prefix.rfind("IQIRCommand:", 0), 0u);
    EXPECT_NE(lines[0].prefix.find(" TrigProcCommand() "), std::string::npos);
}

TEST(IQIRCommandTest, PendingRequestsTravelBackInTheSameObject)
{
    auto cmd = std::make_shared<GetPendingRequestsCommand>(QIRReqType::CAP);
    ExecuteCmdInfo info{INVALID_JOB_UUID, true, cmd};
    // info.command and cmd point to one object, so the list written through the narrowed pointer
    // is visible through cmd, with no separate reply.
    NarrowCommand<GetPendingRequestsCommand>(info.command)->m_pendingRequests = {5, 17};
    EXPECT_EQ(cmd->m_pendingRequests, (std::vector<uint64_t>{5, 17}));
    // INVALID_JOB_UUID is the highest 64-bit value, 2^64 - 1, so it is not 0 that marks a missing
    // job.
    EXPECT_EQ(info.uuid, 18446744073709551615u);
}

}  // namespace
