/*
 * Runs the submit handler directly, without the executor, against stored request files.
 * WriteRequest() lays down the record and its extra files, Submit() passes the handler a command
 * with the request id, and the tests then compare the return value, the log, the pending list and
 * the byte total kept by the file manager. The files have to exist before Submit() for a load to
 * succeed, and a refused command must leave the store as it was.
 */
#include "executor/handlers/SubmitRequestHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/IQIRCommand.h"
#include "request/FileManager.h"
#include "stage/StagePaths.h"
#include "tests/support/HandlerStoreTest.h"
#include "tests/support/StageFiles.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using testsupport::CaptureRecordFile;
using testsupport::StoredFile;

constexpr uint32_t DB_INFO = 1;

class SubmitRequestHandlerTest : public testsupport::HandlerStoreTest {
protected:
    // For request 5 with buffer {DB_INFO, 51} this writes the record as file 5 under
    // PP_REQUEST_PATH and one extra file 51 under PP_EXTRA_PATH; the second of each pair is the id
    // that names the file.
    void WriteRequest(uint64_t id, const std::vector<testsupport::RecordBuffer> &buffers)
    {
        WriteFile(PP_REQUEST_PATH + std::to_string(id), CaptureRecordFile(buffers));
        for (const auto &buffer : buffers) {
            WriteFile(PP_EXTRA_PATH + std::to_string(buffer.second), StoredFile(std::string(100, 'e')));
        }
    }
    // Measured on disk, so the expected total includes whatever the stored format adds to the 100
    // bytes of an extra file.
    uint64_t StoredBytes()
    {
        return FileManager::GetDirectorySize(PP_REQUEST_PATH) + FileManager::GetDirectorySize(PP_EXTRA_PATH);
    }
    int32_t Submit(uint64_t id, QIRReqType type = QIRReqType::CAP)
    {
        return m_handler.Execute(std::make_shared<SubmitRequestDoneCommand>(type, id), m_callback);
    }

    SubmitRequestHandler m_handler{"SubmitRequestHandler"};
    QIRMsgCallback m_callback;
};

TEST_F(SubmitRequestHandlerTest, NewRequestIsStoredCountedAndHoldsNoRecord)
{
    WriteRequest(5, {{DB_INFO, 51}, {DB_INFO, 52}});
    EXPECT_EQ(Submit(5), 0);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "reqType 1, requestId=5, "));
    EXPECT_EQ(Store().GetPendingRequests(), (std::vector<uint64_t>{5}));
    std::shared_ptr<RequestData> entry = Store().GetRequestData(5);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetRequestInfoBuffer(), nullptr);
    EXPECT_EQ(entry->GetExtraBufferIds(), (std::vector<uint64_t>{51, 52}));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
}

TEST_F(SubmitRequestHandlerTest, SecondSubmitOfTheSameRequestIsRefusedAndChangesNothing)
{
    WriteRequest(5, {{DB_INFO, 51}});
    ASSERT_EQ(Submit(5), 0);
    std::shared_ptr<RequestData> first = Store().GetRequestData(5);
    const uint64_t counted = Files().GetSavedRequestTotalSize();
    m_log.Clear();

    EXPECT_EQ(Submit(5), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "requestData == nullptr is true, return -1!"));
    // Compares pointers: the store must still hold the same object, not an equal replacement.
    EXPECT_EQ(Store().GetRequestData(5), first);
    EXPECT_EQ(first->GetExtraBufferIds(), (std::vector<uint64_t>{51}));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), counted);
}

TEST_F(SubmitRequestHandlerTest, RequestTypeOtherThanCaptureOrVideoIsRefused)
{
    // The files are the same as for an accepted request, so the refusal comes from the request
    // type.
    WriteRequest(5, {{DB_INFO, 51}});
    for (uint32_t type : {0u, 3u}) {
        SCOPED_TRACE(type);
        m_log.Clear();
        EXPECT_EQ(Submit(5, static_cast<QIRReqType>(type)), -1);
        EXPECT_TRUE(
            m_log.Has(LOG_ERROR, "!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP) is true, return -1!"));
        EXPECT_TRUE(Store().GetPendingRequests().empty());
        EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
    }
}

TEST_F(SubmitRequestHandlerTest, CommandOfAnotherKindIsRefused)
{
    const std::vector<std::shared_ptr<QIRCommand>> commands = {
        nullptr,
        std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, 5),
        // The right class under another pair.
        [] {
            auto command = std::make_shared<SubmitRequestDoneCommand>(QIRReqType::CAP, 5);
            command->m_schedulerType = QIRSchedulerType::ASYNC;
            return command;
        }(),
    };
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        m_log.Clear();
        EXPECT_EQ(m_handler.Execute(commands[i], m_callback), -1);
        // Null, the wrong class and the wrong scheduler type give the same message, as the handler
        // treats a command of another kind like a null one.
        EXPECT_TRUE(m_log.Has(LOG_ERROR, "command == nullptr is true, return -1!"));
    }
    EXPECT_TRUE(Store().GetPendingRequests().empty());
}

TEST_F(SubmitRequestHandlerTest, FailedLoadIsReturnedAndTheEntryStays)
{
    // The host reported a request whose record is not there.
    EXPECT_NE(Submit(8), 0);
    // Unlike a refused command, a failed load leaves its entry pending, while the byte total stays
    // 0.
    EXPECT_EQ(Store().GetPendingRequests(), (std::vector<uint64_t>{8}));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
}

}  // namespace
