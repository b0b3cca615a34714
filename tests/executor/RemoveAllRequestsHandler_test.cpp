/*
 * Runs the handler that removes all stored requests against a capture store kept on disk, with
 * both accepted and refused commands. Each test writes request files, loads the store from them,
 * executes a command, then compares the store, the files and the logs. Flash statuses arrive
 * through a callback that the fixture registers; it appends them to a process-wide log, which is
 * emptied between steps so that each check sees only new reports.
 */
#include "executor/handlers/RemoveAllRequestsHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/IQIRCommand.h"
#include "platform/Mutex.h"
#include "tests/support/HandlerStoreTest.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

constexpr uint64_t GIB = 1073741824ULL;

// Flash statuses reported by the capture file manager. Registered once: the
// manager outlives the test.
class FlashStatusLog {
public:
    static FlashStatusLog &Get()
    {
        // Allocated and not deleted, so a callback that fires during static destruction still
        // finds a live log.
        static FlashStatusLog *log = new FlashStatusLog();
        return *log;
    }
    void Add(uint32_t status)
    {
        platform::MutexLock lock(m_mutex);
        m_statuses.push_back(status);
    }
    std::vector<uint32_t> Take()
    {
        platform::MutexLock lock(m_mutex);
        // The move leaves the member empty, and the result is built before the lock is released,
        // so no status is lost or returned twice.
        return std::move(m_statuses);
    }

private:
    platform::Mutex m_mutex;
    std::vector<uint32_t> m_statuses GUARDED_BY(m_mutex);
};

class RemoveAllRequestsHandlerTest : public testsupport::HandlerStoreTest {
protected:
    void SetUp() override
    {
        HandlerStoreTest::SetUp();
        Files(QIRReqType::CAP).RegisterFlashStatusCallBack([](QIRReqType type, uint32_t status) {
            if (type == QIRReqType::CAP) {
                FlashStatusLog::Get().Add(status);
            }
        });
        // This check may itself report a status. Taking the log afterwards drops that report,
        // which would otherwise upset the exact comparisons in the tests.
        Files(QIRReqType::CAP).CheckUsedFlashStatus();
        (void)FlashStatusLog::Get().Take();
    }

    RemoveAllRequestsHandler m_handler{"RemoveAllRequestsHandler"};
};

TEST_F(RemoveAllRequestsHandlerTest, FiveStoredRequestsLeaveBothDirectoriesEmptyAndTheStatusJudgedAgain)
{
    // Together above the capture limit of 10 GiB, so the status shows the
    // re-evaluation after the removal.
    for (uint64_t id = 1; id <= 5; ++id) {
        // 5 * (2 GiB + 1) is 10 GiB + 5 bytes, just above the limit; four such requests would stay
        // below it.
        WriteSizedRequest(QIRReqType::CAP, id, 2 * GIB + 1);
    }
    LoadStore();
    ASSERT_EQ(Store(QIRReqType::CAP).GetPendingRequests().size(), 5u);
    EXPECT_EQ(FlashStatusLog::Get().Take(), (std::vector<uint32_t>{FLASH_STATUS_SIZE_LIMIT}));

    QIRMsgCallback callback = m_messages.Callback();
    EXPECT_EQ(m_handler.Execute(std::make_shared<RemoveAllRequestsCommand>(QIRReqType::CAP), callback), 0);

    EXPECT_TRUE(Store(QIRReqType::CAP).GetPendingRequests().empty());
    EXPECT_EQ(FileManager::GetDirectorySize(PP_REQUEST_PATH), 0u);
    EXPECT_EQ(FileManager::GetDirectorySize(PP_EXTRA_PATH), 0u);
    // A leftover file of zero bytes need not show in the sizes, so the names are checked as well.
    std::vector<std::string> left;
    FileManager::GetFileNames(PP_REQUEST_PATH, left);
    FileManager::GetFileNames(PP_EXTRA_PATH, left);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(FlashStatusLog::Get().Take(), (std::vector<uint32_t>{FLASH_STATUS_NORMAL}));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "CheckUsedFlashStatus totalsize = 0."));
    EXPECT_TRUE(m_messages.All().empty());
    ExpectStoreMatchesDisk();
}

TEST_F(RemoveAllRequestsHandlerTest, RefusedCommandsRemoveNothing)
{
    WriteSizedRequest(QIRReqType::CAP, 7, 1000);
    LoadStore();
    QIRMsgCallback callback = m_messages.Callback();

    EXPECT_EQ(m_handler.Execute(std::make_shared<RemoveAllRequestsCommand>(QIRReqType{}), callback), -1);
    EXPECT_TRUE(
        m_log.Has(LOG_ERROR, "!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP) is true, return -1!"));
    auto sync = std::make_shared<RemoveAllRequestsCommand>(QIRReqType::CAP);
    // The pointer passed is valid, yet the expected log line speaks of a null command: a scheduler
    // type that does not fit is refused in the same way as a missing command.
    sync->m_schedulerType = QIRSchedulerType::SYNC;
    EXPECT_EQ(m_handler.Execute(sync, callback), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "command == nullptr is true, return -1!"));

    EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests(), (std::vector<uint64_t>{7}));
    EXPECT_TRUE(RequestOnDisk(QIRReqType::CAP, 7));
    ExpectStoreMatchesDisk();
}

}  // namespace
