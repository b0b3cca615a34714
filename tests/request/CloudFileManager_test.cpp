/*
 * Checks the account that the cloud file store keeps of its requests, and how it loads their files
 * into buffers. A request is an information file and a data file; the tests write the pair, pass
 * its id to the store and compare the account, the disk, the log and the messages sent. Adding
 * measures both files and, once the total passes the limit, removes the lowest id; loading leaves
 * the account as it is. The store outlives every fixture, so each test has to hand it back empty.
 * The limit tests at the end work without the fixture, and the last one reads the limit in child
 * processes.
 */
#include "image_enhance/CloudFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/QIRMessage.h"
#include "host/CameraBuffer.h"
#include "host/FileOperate.h"
#include "platform/Parameter.h"
#include "request/CloudFileBuffer.h"
#include "request/CloudPaths.h"
#include "tests/support/CloudFiles.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/TriggerLogSink.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

constexpr uint64_t MIB = 1ULL << 20;
constexpr uint64_t GIB = 1ULL << 30;

using testsupport::CloudDataPath;
using testsupport::CloudInfoPath;
// Takes the device path as it stands, whereas calls into std::filesystem and mkfifo() need Path()
// around it.
uint64_t SizeOf(const std::string &devicePath)
{
    return FileOperate::GetInstance().GetFileSize(devicePath);
}

// The store is a process-wide singleton: every test starts from an empty
// account and leaves one behind.
class CloudFileManagerTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Requests left over from an earlier test stop this one here, before they can distort its
        // sums.
        ASSERT_TRUE(Store().GetRequestSizes().empty());
        ASSERT_EQ(Store().GetTotalSize(), 0u);
        // The sizes in the eviction test are chosen for this default of 1 GiB.
        ASSERT_EQ(Store().GetMaxFileSize(), CLOUD_DEFAULT_MAX_SIZE);
    }
    void TearDown() override
    {
        for (const auto &entry : Store().GetRequestSizes()) {
            // Removes the account entry and the files while the fixture is still set up; the empty
            // callback keeps these removals out of m_sent.
            Store().RemoveRequest(entry.first, QIRMsgCallback());
        }
        DeviceTest::TearDown();
    }

    static CloudFileManager &Store() { return CloudFileManager::GetInstance(); }

    // Content of the information file: a pattern that shows misplaced bytes.
    static std::string InfoContent(uint64_t size)
    {
        std::string content(size, '\0');
        for (uint64_t i = 0; i < size; ++i) {
            // The pattern repeats every 26 bytes, which does not divide a page: byte 4096 is 'o'
            // and not 'a', so content shifted by one page does not match.
            content[i] = static_cast<char>('a' + i % 26);
        }
        return content;
    }
    // The data file is sparse, so large sizes cost no disk.
    void WriteCloud(uint64_t id, uint64_t infoSize, uint64_t dataSize)
    {
        WriteFile(CloudInfoPath(id), InfoContent(infoSize));
        // resize_file() needs an existing file, so an empty one is made first.
        WriteFile(CloudDataPath(id), "");
        std::filesystem::resize_file(Path(CloudDataPath(id)), dataSize);
    }
    QIRMsgCallback Recorder()
    {
        // Captures the fixture, so the callback must not be called after the test has ended.
        return [this](const QIRMsgDescriptor &msg) { m_sent.push_back(msg); };
    }
    // Checks each recorded message while collecting its id, so a message of another kind fails the
    // test even where only the ids are compared. It does not clear m_sent, so a later call returns
    // the earlier ids too.
    std::vector<uint64_t> RemovedIds()
    {
        std::vector<uint64_t> ids;
        for (const QIRMsgDescriptor &msg : m_sent) {
            EXPECT_EQ(msg.msgType, QIRMsgType::REQUEST_REMOVED);
            EXPECT_EQ(msg.payload.requestRemoved.fromCloud, 1u);
            EXPECT_TRUE(msg.msgInfo.empty());
            ids.push_back(msg.payload.requestRemoved.requestId);
        }
        return ids;
    }

    // The account's invariant: its total is the sum of its records, and each
    // record is what the request's two files hold on disk.
    void ExpectAccountMatchesDisk()
    {
        uint64_t sum = 0;
        for (const auto &entry : Store().GetRequestSizes()) {
            EXPECT_EQ(entry.second, SizeOf(CloudInfoPath(entry.first)) + SizeOf(CloudDataPath(entry.first)))
                << entry.first;
            sum += entry.second;
        }
        EXPECT_EQ(Store().GetTotalSize(), sum);
    }

    std::vector<QIRMsgDescriptor> m_sent;
};

TEST_F(CloudFileManagerTest, OverTheLimitEvictsTheLowestIdOnly)
{
    // The 100 bytes of the information file are taken off the data size, so this request counts
    // exactly 600 MiB.
    WriteCloud(5, 100, 600 * MIB - 100);
    WriteCloud(9, 100, 300 * MIB - 100);
    WriteCloud(12, 100, 200 * MIB - 100);
    QIRMsgCallback callback = Recorder();
    // Added before 5 on purpose: the eviction below has to follow the id and not the order of
    // adding.
    ASSERT_EQ(Store().AddRequest(9, callback), 0);
    ASSERT_EQ(Store().AddRequest(5, callback), 0);
    EXPECT_TRUE(m_sent.empty());

    // 900 MiB and 200 MiB exceed the 1024 MiB limit. Dropping request 5 frees 600 MiB and leaves
    // 500, so 9 may stay.
    EXPECT_EQ(Store().AddRequest(12, callback), 0);
    EXPECT_EQ(RemovedIds(), (std::vector<uint64_t>{5}));
    EXPECT_EQ(Store().GetTotalSize(), 500 * MIB);
    EXPECT_EQ(Store().GetRequestSizes(), (std::map<uint64_t, uint64_t>{{9, 300 * MIB}, {12, 200 * MIB}}));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(CloudInfoPath(5)));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(CloudDataPath(5)));
    EXPECT_EQ(SizeOf(CloudDataPath(9)), 300 * MIB - 100);
    // The total logged here, 1100 MiB, still includes request 5: the new request is counted first
    // and the eviction follows.
    EXPECT_TRUE(m_log.Has(LOG_INFO, "end requestId = 12, size = 209715200, totalSize = 1153433600"));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "end requestId = 5, size = 629145600, totalSize = 524288000"));
    ExpectAccountMatchesDisk();

    // Without a callback the eviction is silent (an empty callback must not be called).
    WriteCloud(13, 100, 600 * MIB - 100);
    // 500 MiB and 600 MiB are over the limit again. Request 9 is now the lowest id, and 800 MiB
    // remain.
    EXPECT_EQ(Store().AddRequest(13, QIRMsgCallback()), 0);
    EXPECT_EQ(Store().GetRequestSizes(), (std::map<uint64_t, uint64_t>{{12, 200 * MIB}, {13, 600 * MIB}}));
    // Still the one message about request 5.
    EXPECT_EQ(m_sent.size(), 1u);
    ExpectAccountMatchesDisk();
}

TEST_F(CloudFileManagerTest, RefusedRequestsLeaveTheAccountAndTheFilesAlone)
{
    // The bystander: its 1100 bytes must survive each refusal below.
    WriteCloud(1, 100, 1000);
    ASSERT_EQ(Store().AddRequest(1, QIRMsgCallback()), 0);

    struct Case {
        const char *name;
        uint64_t id;
        const char *error;
    };
    // Together the two files hold exactly 2147483648 bytes, the size named in the expected error.
    WriteCloud(7, 100, 2 * GIB - 100);
    WriteFile(CloudInfoPath(8), "info");  // no data file
    WriteCloud(10, 0, 1000);              // empty information file
    MakeDir(CloudInfoPath(11));           // a directory where a file belongs
    WriteCloud(12, 100, 1000);
    // mkfifo() fails on an existing path, so the regular file has to go first.
    std::filesystem::remove(Path(CloudInfoPath(12)));
    ASSERT_EQ(mkfifo(Path(CloudInfoPath(12)).c_str(), 0600), 0);  // a pipe: nothing may wait for a writer
    // With a valid data file in place, the directory is the only reason to refuse request 11.
    WriteFile(CloudDataPath(11), "data");
    const Case cases[] = {
        {"2 GiB", 7, "requestId = 7, fileSize = 2147483648 too large"},
        {"data file missing", 8, "requestId = 8 get file failed"},
        {"empty information file", 10, "requestId = 10 get file failed"},
        {"directory", 11, "requestId = 11 get file failed"},
        {"named pipe", 12, "requestId = 12 get file failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, an error logged by an earlier case could satisfy the check.
        m_log.Clear();
        EXPECT_EQ(Store().AddRequest(c.id, Recorder()), -1);
        EXPECT_TRUE(m_log.Has(LOG_ERROR, c.error));
        EXPECT_EQ(Store().GetRequestSizes(), (std::map<uint64_t, uint64_t>{{1, 1100}}));
        EXPECT_EQ(Store().GetTotalSize(), 1100u);
        EXPECT_TRUE(m_sent.empty());
    }
    // A refusal does not delete the files of the refused request.
    EXPECT_EQ(SizeOf(CloudDataPath(7)), 2 * GIB - 100);
    ExpectAccountMatchesDisk();
}

TEST_F(CloudFileManagerTest, SameIdAddedTwiceIsCountedOnceWithItsNewSize)
{
    WriteCloud(3, 100, 1000);
    ASSERT_EQ(Store().AddRequest(3, QIRMsgCallback()), 0);
    ASSERT_EQ(Store().AddRequest(3, QIRMsgCallback()), 0);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "requestId = 3 already added, update size 1100 to 1100"));
    EXPECT_EQ(Store().GetTotalSize(), 1100u);

    // 100 and 5000 bytes make 5100. The new size replaces the old one; adding it on top would give
    // 6200.
    std::filesystem::resize_file(Path(CloudDataPath(3)), 5000);
    ASSERT_EQ(Store().AddRequest(3, QIRMsgCallback()), 0);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "requestId = 3 already added, update size 1100 to 5100"));
    EXPECT_EQ(Store().GetRequestSizes(), (std::map<uint64_t, uint64_t>{{3, 5100}}));
    ExpectAccountMatchesDisk();
}

TEST_F(CloudFileManagerTest, RemovalOfAnIdNeverAddedIsStillReported)
{
    QIRMsgCallback callback = Recorder();
    Store().RemoveRequest(77, callback);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "can't find requestId = 77"));
    EXPECT_EQ(RemovedIds(), (std::vector<uint64_t>{77}));

    // Without a callback the removal is silent.
    WriteCloud(78, 10, 20);
    // Given the recorder, but within the limit adding sends nothing, so the list below still holds
    // just 77.
    ASSERT_EQ(Store().AddRequest(78, callback), 0);
    Store().RemoveRequest(78, QIRMsgCallback());
    EXPECT_EQ(RemovedIds(), (std::vector<uint64_t>{77}));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(CloudInfoPath(78)));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(CloudDataPath(78)));
    EXPECT_TRUE(Store().GetRequestSizes().empty());
}

TEST_F(CloudFileManagerTest, FailedDeletionIsLoggedAndTheAccountDropsTheRequest)
{
    WriteCloud(4, 10, 20);
    ASSERT_EQ(Store().AddRequest(4, QIRMsgCallback()), 0);
    // The single fault hits the information file, which is removed first; the data file is still
    // deleted after that failure.
    Faults().FailNextRemovals(1);
    Store().RemoveRequest(4, QIRMsgCallback());
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "remove file failed, ret = -1, path = /data/vendor/camera/ppdatas/cloud/4.info"));
    EXPECT_TRUE(FileOperate::GetInstance().FileExists(CloudInfoPath(4)));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(CloudDataPath(4)));
    // The entry goes although 4.info is still on disk, so from here on the account counts less
    // than the disk holds.
    EXPECT_TRUE(Store().GetRequestSizes().empty());
    EXPECT_EQ(Store().GetTotalSize(), 0u);
}

TEST_F(CloudFileManagerTest, LoadedBufferHasRoomForTheTrailerRoundedToWholePages)
{
    struct Case {
        uint64_t infoSize;
        uint32_t bufferSize;
        bool rounded;
    };
    // 8 bytes are added to the content before rounding up to 4096: 4088 gives exactly 4096, 4089
    // gives 4097 and thus 8192, 1 gives 9 and thus 4096, and 8184 gives exactly 8192.
    const Case cases[] = {{4088, 4096, false}, {4089, 8192, true}, {1, 4096, true}, {8184, 8192, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.infoSize);
        m_log.Clear();
        WriteCloud(20, c.infoSize, 3);
        std::vector<CloudFileBuffer> out;
        ASSERT_EQ(Store().GetRequest(20, out), 0);
        ASSERT_EQ(out.size(), 2u);
        // The reported size is that of the content alone, without the 8 bytes or the padding.
        EXPECT_EQ(out[0].size, c.infoSize);
        EXPECT_EQ(out[0].buffer->GetBufferSize(), c.bufferSize);
        const std::string content(static_cast<const char *>(out[0].buffer->GetVirtualAddress()), c.infoSize);
        EXPECT_EQ(content, InfoContent(c.infoSize));
        EXPECT_EQ(out[1].size, 3u);
        EXPECT_EQ(out[1].buffer->GetBufferSize(), 4096u);
        const std::string rounding =
            "buffer size: " + std::to_string(c.bufferSize) + ", origin size: " + std::to_string(c.infoSize + 8);
        // The rounding is logged only when it changed the size, so the exact fits must not show
        // this line.
        EXPECT_EQ(m_log.Has(LOG_INFO, rounding), c.rounded);
        EXPECT_TRUE(m_log.Has(LOG_INFO, "end requestId = 20"));
    }
    // Loading records nothing.
    EXPECT_TRUE(Store().GetRequestSizes().empty());
}

// Released large camera buffers are reused without being cleared; the bytes
// after a cloud file's content once carried whatever an earlier buffer held
// to the uploader.
TEST_F(CloudFileManagerTest, BytesAfterTheContentAreClearedInAReusedBuffer)
{
    const uint64_t infoSize = 2 * MIB - 4096;  // buffer of 2 MiB, 4088 bytes after the content
    void *reused = nullptr;
    {
        // Lives only inside this block, so it is released before the load and can be handed out
        // again.
        auto earlier = YxCamera::CameraBufferInterface::AllocCamBuffer(2 * MIB, 1, 257, 0x100000801ULL, "Earlier");
        ASSERT_NE(earlier, nullptr);
        // A non-zero fill, so a byte the load fails to clear shows up below.
        std::memset(earlier->GetVirtualAddress(), 0xAB, 2 * MIB);
        reused = earlier->GetVirtualAddress();
    }
    WriteCloud(21, infoSize, 3);
    std::vector<CloudFileBuffer> out;
    ASSERT_EQ(Store().GetRequest(21, out), 0);
    ASSERT_EQ(out[0].buffer->GetBufferSize(), 2 * MIB);
    const auto *bytes = static_cast<const uint8_t *>(out[0].buffer->GetVirtualAddress());
    // In another block the fill above proves nothing, so the test is skipped rather than passed.
    if (bytes != reused) {
        GTEST_SKIP() << "the camera buffer pool handed out another block";
    }
    // Starts right after the content, so the 8 extra bytes must be zero as well.
    for (uint64_t i = infoSize; i < 2 * MIB; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
}

TEST_F(CloudFileManagerTest, FailedLoadLeavesTheListAlone)
{
    // One element is there beforehand, so both a cleared and an extended list would show.
    std::vector<CloudFileBuffer> out(1);
    EXPECT_EQ(Store().GetRequest(30, out), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "requestId = 30 get file failed"));
    EXPECT_EQ(out.size(), 1u);

    // A data file beyond what a camera buffer can hold.
    WriteCloud(31, 10, 5 * GIB);
    // The information file loads and the data file then fails; the buffer already loaded must not
    // reach the list.
    EXPECT_EQ(Store().GetRequest(31, out), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "requestId = 31 load data file failed"));
    EXPECT_EQ(out.size(), 1u);
}

// The data file shrinks between its measurement and its opening: no buffer
// is sized from the length that the opened file no longer holds.
TEST_F(CloudFileManagerTest, SizeBeyondTheOpenedFileIsRefusedBeforeAllocating)
{
    WriteCloud(32, 10, 3000);
    std::vector<CloudFileBuffer> out;
    {
        // Logged while the information file loads, after both were measured.
        testsupport::TriggerLogSink sink("buffer size: 4096, origin size: 18",
                                         [this]() { std::filesystem::resize_file(Path(CloudDataPath(32)), 10); });
        // The information file needs 10 + 8 = 18 bytes, and logging that shrinks the data file to
        // 10. The 3000 bytes measured before now exceed what the opened file holds.
        EXPECT_EQ(Store().GetRequest(32, out), -1);
    }
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "size == 0 || size > file.Size() is true, return QIRCResultFail!"));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "requestId = 32 load data file failed"));
    // 3000 + 8 = 3008 would be logged if a buffer had been sized for the data file.
    EXPECT_FALSE(m_log.Has(LOG_INFO, "buffer size: 4096, origin size: 3008"));
    EXPECT_TRUE(out.empty());
}

TEST_F(CloudFileManagerTest, ExistingFilesRebuildTheAccountOnce)
{
    WriteCloud(17, 100, 200);
    WriteCloud(18, 10, 20);
    // Near misses of a valid name: no number, a leading zero, a sign, text after the suffix, no id
    // and no suffix.
    for (const char *stray : {"abc", "017.info", "-5.data", "19.info.bak", ".info", "20"}) {
        WriteFile(CLOUD_PATH + stray, "stray");
    }
    // Already in the account when the scan finds its files, so the scan must not count it a second
    // time.
    ASSERT_EQ(Store().AddRequest(17, QIRMsgCallback()), 0);

    Store().InitExistRequest();
    // Repeating the scan changes nothing: the total stays at 300 + 30 = 330 and does not double.
    Store().InitExistRequest();
    EXPECT_EQ(Store().GetRequestSizes(), (std::map<uint64_t, uint64_t>{{17, 300}, {18, 30}}));
    EXPECT_EQ(Store().GetTotalSize(), 330u);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "end m_requestIds.size = 2, m_totalSize = 330, maxFileSize = 1073741824"));
    for (const char *stray : {"abc", "017.info", "-5.data", "19.info.bak", ".info", "20"}) {
        EXPECT_TRUE(m_log.Has(LOG_ERROR, std::string("skip file ") + stray + ", not a cloud file")) << stray;
    }
    ExpectAccountMatchesDisk();
}

TEST(CloudFileManagerLimitTest, ParameterTextAsTheLimit)
{
    struct Case {
        const char *text;
        uint64_t limit;
    };
    // The number counts MiB and follows the C prefixes, so 0x10 is 16 and 010 is 8; leading blanks
    // and trailing text are ignored. Empty, non-numeric, zero and negative texts give the default
    // of 1 GiB. 8796093022207 is 2^43 - 1, the largest count whose bytes stay below 2^63; one more
    // reaches 2^63 and falls back to the default.
    const Case cases[] = {
        {"512", 512 * MIB},
        {"0x10", 16 * MIB},
        {"010", 8 * MIB},
        {" 64MB", 64 * MIB},
        {"", 1 * GIB},
        {"abc", 1 * GIB},
        {"0", 1 * GIB},
        {"-5", 1 * GIB},
        {"8796093022207", 8796093022207ULL * MIB},
        {"8796093022208", 1 * GIB},
        {"99999999999999999999", 1 * GIB},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CloudFileManager::ParseMaxFileSize(c.text), c.limit) << c.text;
    }
    EXPECT_EQ(CloudFileManager::ParseMaxFileSize(nullptr), 1 * GIB);
}

// The limit is read once, when the store is first used; each case runs in a
// fresh process of its own.
TEST(CloudFileManagerLimitTest, ParameterIsReadAtFirstUse)
{
    // This style runs the test binary anew for each child. A plain fork would inherit a store that
    // earlier tests had already built, with its limit already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *text;
        uint64_t limit;
    };
    const Case cases[] = {{"512", 536870912ULL}, {"not a number", 1073741824ULL}};
    for (const Case &c : cases) {
        // The parameter has to be set before the first GetInstance() in the child. The child
        // reports through its exit code, 0 when the limit matches, and _Exit() skips exit handlers
        // and static destructors.
        EXPECT_EXIT(
            {
                platform::Parameters::Clear();
                platform::Parameters::Set(CLOUD_MAX_SIZE_KEY, c.text);
                std::_Exit(CloudFileManager::GetInstance().GetMaxFileSize() == c.limit ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.text;
    }
}

}  // namespace
