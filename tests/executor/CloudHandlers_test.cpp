// The cloud-request-done, remove-cloud-image and raw-data handlers against
// the real cloud file store.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/IQIRCommand.h"
#include "executor/handlers/CloudRequestDoneHandler.h"
#include "executor/handlers/GetRawDataHandler.h"
#include "executor/handlers/RemoveCloudImageHandler.h"
#include "host/CameraBuffer.h"
#include "host/FileOperate.h"
#include "image_enhance/CloudFileManager.h"
#include "request/CloudFileBuffer.h"
#include "request/CloudPaths.h"
#include "tests/support/CloudFiles.h"
#include "tests/support/DeviceTest.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

constexpr uint64_t MIB = 1ULL << 20;

using testsupport::CloudDataPath;
using testsupport::CloudInfoPath;
// Takes the device path, the form in which the store's names are given; the std::filesystem call
// in this fixture needs Path() around it first.
bool Exists(const std::string &devicePath)
{
    return FileOperate::GetInstance().FileExists(devicePath);
}

// CloudFileManager is a singleton that outlives each test, so the fixture checks that it starts
// empty and empties it again afterwards. Tests put files on disk with WriteCloud, hand the
// handlers a Recorder() callback and read what was sent from m_sent.
class CloudHandlersTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // A request left behind by another test would break the exact checks on GetRequestSizes()
        // and add to the total that leads to evictions.
        ASSERT_TRUE(CloudFileManager::GetInstance().GetRequestSizes().empty());
    }
    void TearDown() override
    {
        // The store is emptied before the base class tears down. The empty callback keeps these
        // removals out of m_sent.
        for (const auto &entry : CloudFileManager::GetInstance().GetRequestSizes()) {
            CloudFileManager::GetInstance().RemoveRequest(entry.first, QIRMsgCallback());
        }
        DeviceTest::TearDown();
    }

    // Creates the two files but does not record the id; that takes AddRequest or a
    // CloudRequestDoneCommand. The data file is first written empty because resize_file needs an
    // existing file, and then grown, so that 900 MiB need no buffer of that size.
    void WriteCloud(uint64_t id, const std::string &info, uint64_t dataSize)
    {
        WriteFile(CloudInfoPath(id), info);
        WriteFile(CloudDataPath(id), "");
        std::filesystem::resize_file(Path(CloudDataPath(id)), dataSize);
    }
    // The callback keeps a pointer to the fixture and appends without a lock, so it has to be
    // called on the test's thread and while the test lives.
    QIRMsgCallback Recorder()
    {
        return [this](const QIRMsgDescriptor &msg) { m_sent.push_back(msg); };
    }
    // Returns the ids in the order of sending. The kind and origin of each message are checked on
    // the way, but a wrong one still adds its id, so a comparison with the expected list also
    // catches extra messages.
    std::vector<uint64_t> RemovedIds()
    {
        std::vector<uint64_t> ids;
        for (const QIRMsgDescriptor &msg : m_sent) {
            EXPECT_EQ(msg.msgType, QIRMsgType::REQUEST_REMOVED);
            EXPECT_EQ(msg.payload.requestRemoved.fromCloud, 1u);
            ids.push_back(msg.payload.requestRemoved.requestId);
        }
        return ids;
    }

    std::vector<QIRMsgDescriptor> m_sent;
};

// The store accepts 900 MiB without an eviction; 200 MiB more make 1100 MiB, which is over its
// limit, so the older id 5 has to go and id 6 stays.
TEST_F(CloudHandlersTest, CompletedRequestOverTheLimitReportsTheEvictionBeforeReturning)
{
    WriteCloud(5, "info", 900 * MIB);
    WriteCloud(6, "info", 200 * MIB);
    CloudRequestDoneHandler handler("CloudRequestDoneHandler");
    QIRMsgCallback callback = Recorder();

    EXPECT_EQ(handler.Execute(std::make_shared<CloudRequestDoneCommand>(5), callback), 0);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(handler.Execute(std::make_shared<CloudRequestDoneCommand>(6), callback), 0);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "enter requestId=6"));
    // Read directly after Execute with no waiting, so a removal message that came later would be
    // missing here and fail the test.
    EXPECT_EQ(RemovedIds(), (std::vector<uint64_t>{5}));
    EXPECT_FALSE(Exists(CloudInfoPath(5)));
    EXPECT_TRUE(Exists(CloudDataPath(6)));

    // A refusal of the store does not change the handler's result.
    EXPECT_EQ(handler.Execute(std::make_shared<CloudRequestDoneCommand>(404), callback), 0);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "requestId = 404 get file failed"));
}

TEST_F(CloudHandlersTest, RemovalIsReportedOnlyWhenTheCommandAsks)
{
    WriteCloud(7, "info", 10);
    WriteCloud(8, "info", 10);
    ASSERT_EQ(CloudFileManager::GetInstance().AddRequest(7, QIRMsgCallback()), 0);
    ASSERT_EQ(CloudFileManager::GetInstance().AddRequest(8, QIRMsgCallback()), 0);
    RemoveCloudImageHandler handler("RemoveCloudImageHandler");
    QIRMsgCallback callback = Recorder();

    // With false the files are deleted all the same; just the message is left out.
    EXPECT_EQ(handler.Execute(std::make_shared<RemoveCloudImageCommand>(7, false), callback), 0);
    EXPECT_FALSE(Exists(CloudInfoPath(7)));
    EXPECT_FALSE(Exists(CloudDataPath(7)));
    EXPECT_TRUE(m_sent.empty());

    EXPECT_EQ(handler.Execute(std::make_shared<RemoveCloudImageCommand>(8, true), callback), 0);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "enter requestId=8"));
    EXPECT_FALSE(Exists(CloudInfoPath(8)));
    EXPECT_EQ(RemovedIds(), (std::vector<uint64_t>{8}));
    EXPECT_TRUE(CloudFileManager::GetInstance().GetRequestSizes().empty());
}

// A reported removal means the files are gone: an id the store has not
// recorded (every id after a restart until a host rebuilds the account) has
// its files deleted by name, and a file that stays is never reported removed.
TEST_F(CloudHandlersTest, RemovalIsReportedOnlyOnceTheFilesAreGone)
{
    // failedRemovals is how many of the next file removals fail; reported stands both for the
    // message and for the absence of the two files.
    struct Case {
        const char *name;
        bool files;
        bool recorded;
        uint32_t failedRemovals;
        bool reported;
    };
    // An id without files counts as gone and is reported. A single failed removal is enough to
    // withhold the report, although the id has two files.
    const Case cases[] = {
        {"recorded", true, true, 0, true},
        {"not recorded, files on disk", true, false, 0, true},
        {"not recorded, no files", false, false, 0, true},
        {"recorded, deletion fails", true, true, 1, false},
        {"not recorded, deletion fails", true, false, 1, false},
    };
    // Each row takes a new id, 41 to 45, because the rows with a failed removal leave a file on
    // disk.
    uint64_t id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        m_sent.clear();
        if (c.files) {
            WriteCloud(id, "info", 10);
        }
        if (c.recorded) {
            ASSERT_EQ(CloudFileManager::GetInstance().AddRequest(id, QIRMsgCallback()), 0);
        }
        Faults().FailNextRemovals(c.failedRemovals);
        RemoveCloudImageHandler handler("RemoveCloudImageHandler");
        QIRMsgCallback callback = Recorder();
        // The result is 0 even when a removal fails, so it cannot tell the two outcomes apart; the
        // message can.
        EXPECT_EQ(handler.Execute(std::make_shared<RemoveCloudImageCommand>(id, true), callback), 0);
        EXPECT_EQ(RemovedIds(), c.reported ? std::vector<uint64_t>{id} : std::vector<uint64_t>{});
        EXPECT_EQ(!Exists(CloudInfoPath(id)) && !Exists(CloudDataPath(id)), c.reported);
        // The record is dropped even if a file stays on disk.
        EXPECT_TRUE(CloudFileManager::GetInstance().GetRequestSizes().empty());
        // Takes back a failure that was not used up, so that it cannot hit the next row or the
        // tear-down.
        Faults().FailNextRemovals(0);
    }
}

// The id is never given to AddRequest: the files on disk are enough for the handler to find the
// request.
TEST_F(CloudHandlersTest, RawDataCarriesTheBlobTrailerInfoFileFirst)
{
    WriteCloud(9, std::string(100, 'i'), 5000);
    GetRawDataHandler handler("GetRawDataHandler");
    QIRMsgCallback callback = Recorder();
    auto command = std::make_shared<GetRawDataCommand>(9);

    EXPECT_EQ(handler.Execute(command, callback), 0);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "enter GetRawDataHandler."));
    ASSERT_EQ(command->m_resultBuffers.size(), 2u);
    ASSERT_EQ(command->m_heldBuffers.size(), 2u);
    struct Expected {
        uint32_t bufferSize;
        uint32_t length;
    };
    // Both buffers are multiples of 4096 bytes and larger than their content, so the trailer is
    // looked for at the end of the buffer and not right behind the content.
    const Expected expected[] = {{4096, 100}, {8192, 5000}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ImageEnhance::ImageEnhanceServerRetBuffer &record = command->m_resultBuffers[i];
        EXPECT_EQ(record.reserved, 0u);
        EXPECT_EQ(record.format, 0x100000801ULL);
        ASSERT_NE(record.buffer, nullptr);
        EXPECT_EQ(record.buffer, command->m_heldBuffers[i]);
        const uint32_t size = record.buffer->GetBufferSize();
        ASSERT_EQ(size, expected[i].bufferSize);
        const auto *bytes = static_cast<const uint8_t *>(record.buffer->GetVirtualAddress());
        EXPECT_EQ(bytes[size - 8], 0xFF);
        EXPECT_EQ(bytes[size - 7], 0x00);
        // The length is stored low byte first: 5000 is 0x1388, so bytes 8188 and 8189 of the
        // second buffer are 0x88 and 0x13. The top byte is cast before the shift because a value
        // of 0x80 or more, moved up 24 bits, does not fit a signed int.
        const uint32_t length = bytes[size - 4] | (bytes[size - 3] << 8) | (bytes[size - 2] << 16) |
                                (static_cast<uint32_t>(bytes[size - 1]) << 24);
        EXPECT_EQ(length, expected[i].length);
    }
    const auto *info = static_cast<const uint8_t *>(command->m_resultBuffers[0].buffer->GetVirtualAddress());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(info), 100), std::string(100, 'i'));
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(CloudHandlersTest, RawDataOfAnUnknownRequestFailsWithNothingAppended)
{
    GetRawDataHandler handler("GetRawDataHandler");
    QIRMsgCallback callback = Recorder();
    auto command = std::make_shared<GetRawDataCommand>(404);
    EXPECT_EQ(handler.Execute(command, callback), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "GetRequest failed!"));
    EXPECT_TRUE(command->m_resultBuffers.empty());
    EXPECT_TRUE(command->m_heldBuffers.empty());
}

TEST_F(CloudHandlersTest, TrailerTable)
{
    GetRawDataHandler handler("GetRawDataHandler");
    struct Case {
        uint64_t size;
        uint64_t length;
        std::vector<uint8_t> tail;  // the last 8 bytes afterwards
    };
    // 0xEE is the filler of the buffer, so its two places in each tail are bytes that the trailer
    // leaves alone. In the second row the trailer takes up the whole blob of 8 bytes.
    const Case cases[] = {
        {4096, 100, {0xFF, 0x00, 0xEE, 0xEE, 100, 0, 0, 0}},
        {8, 0x12345678, {0xFF, 0x00, 0xEE, 0xEE, 0x78, 0x56, 0x34, 0x12}},
        // The length is truncated to 32 bits.
        {16, 0x1FFFFFFFEULL, {0xFF, 0x00, 0xEE, 0xEE, 0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Leaves 8 guard bytes on each side of the blob. For size 4096 the blob covers indexes 8
        // to 4103 and its trailer 4096 to 4103.
        std::vector<uint8_t> buffer(c.size + 16, 0xEE);
        handler.FormatBlob(buffer.data() + 8, c.size, c.length);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 8 + c.size - 8, buffer.begin() + 8 + c.size), c.tail);
        // Nothing before the trailer or around the buffer changes.
        for (size_t i = 0; i < buffer.size(); ++i) {
            if (i < 8 + c.size - 8 || i >= 8 + c.size) {
                ASSERT_EQ(buffer[i], 0xEE) << i;
            }
        }
    }
}

// The trailer is written at the buffer's end minus 8: a smaller buffer had
// it written before its start.
TEST_F(CloudHandlersTest, BufferTooSmallForTheTrailerIsRefusedUntouched)
{
    GetRawDataHandler handler("GetRawDataHandler");
    for (uint64_t size : {0, 1, 7}) {
        SCOPED_TRACE(size);
        m_log.Clear();
        // The blob starts in the middle of the arena, so a trailer at size minus 8 would begin at
        // index 8 for size 0 and at 15 for size 7, still inside the vector, where the comparison
        // sees it.
        std::vector<uint8_t> arena(32, 0xEE);
        handler.FormatBlob(arena.data() + 16, size, 100);
        EXPECT_EQ(arena, std::vector<uint8_t>(32, 0xEE));
        EXPECT_TRUE(m_log.Has(LOG_ERROR, "no room for the blob trailer, size = " + std::to_string(size)));
    }
    // Null is refused with the same line although 4096 bytes would be room enough.
    handler.FormatBlob(nullptr, 4096, 100);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "no room for the blob trailer, size = 4096"));

    // A null buffer still yields a record with its format set, so the buffer field is the one that
    // shows the failure.
    ImageEnhance::ImageEnhanceServerRetBuffer record = handler.GetRawData(nullptr, 100);
    EXPECT_EQ(record.buffer, nullptr);
    EXPECT_EQ(record.format, 0x100000801ULL);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "buffer == nullptr is true!"));
}

TEST_F(CloudHandlersTest, NullOrNonSyncCommandsAreRefused)
{
    WriteCloud(10, "info", 10);
    ASSERT_EQ(CloudFileManager::GetInstance().AddRequest(10, QIRMsgCallback()), 0);
    CloudRequestDoneHandler done("CloudRequestDoneHandler");
    RemoveCloudImageHandler remove("RemoveCloudImageHandler");
    GetRawDataHandler raw("GetRawDataHandler");
    // Each handler gets the command class it serves, so once the type is set to ASYNC the
    // scheduler type is what the refusal rests on.
    std::vector<std::pair<ICmdHandler *, std::shared_ptr<QIRCommand>>> cases = {
        {&done, std::make_shared<CloudRequestDoneCommand>(10)},
        {&remove, std::make_shared<RemoveCloudImageCommand>(10, true)},
        {&raw, std::make_shared<GetRawDataCommand>(10)},
    };
    QIRMsgCallback callback = Recorder();
    for (auto &c : cases) {
        c.second->m_schedulerType = QIRSchedulerType::ASYNC;
        EXPECT_EQ(c.first->Execute(c.second, callback), -1);
        EXPECT_EQ(c.first->Execute(nullptr, callback), -1);
    }
    // Three handlers times two refused calls, one with the ASYNC command and one with null.
    EXPECT_EQ(m_log.Count(LOG_ERROR, "command == nullptr is true, return -1!"), 6u);
    EXPECT_TRUE(Exists(CloudInfoPath(10)));
    EXPECT_EQ(CloudFileManager::GetInstance().GetRequestSizes().size(), 1u);
    EXPECT_TRUE(std::static_pointer_cast<GetRawDataCommand>(cases[2].second)->m_resultBuffers.empty());
    EXPECT_TRUE(m_sent.empty());
}

}  // namespace
