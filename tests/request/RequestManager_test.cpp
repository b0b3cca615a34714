#include "request/RequestManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Type2InstMap.h"
#include "host/FileOperate.h"
#include "platform/ILogSink.h"
#include "platform/Parameter.h"
#include "request/FileManager.h"
#include "serialize/QireCaptureRequest.h"
#include "stage/StagePaths.h"
#include "tests/support/CaptureLogSink.h"
#include "tests/support/FrameReuseModulePeer.h"
#include "tests/support/NonRegularFile.h"
#include "tests/support/StageFiles.h"
#include "tests/support/StoreTest.h"
#include "tests/support/ThreadRefusal.h"

namespace {

using testsupport::CaptureRecordFile;
using testsupport::StoredFile;

constexpr uint32_t FRAME = 4;
constexpr uint32_t DB_INFO = 1;

class RequestManagerTest : public testsupport::StoreTest {
protected:
    void WriteRequest(uint64_t id, const std::vector<testsupport::RecordBuffer> &buffers)
    {
        WriteFile(PP_REQUEST_PATH + std::to_string(id), CaptureRecordFile(buffers));
        for (const auto &buffer : buffers) {
            WriteFile(PP_EXTRA_PATH + std::to_string(buffer.second), StoredFile(std::string(64 + buffer.second, 'e')));
        }
    }
    uint64_t StoredBytes()
    {
        return FileManager::GetDirectorySize(PP_REQUEST_PATH) + FileManager::GetDirectorySize(PP_EXTRA_PATH);
    }
    // Every scenario ends with the store consistent with the disk; the
    // requests left are removed so that no frame reference outlives it.
    void TearDown() override
    {
        ExpectStoreConsistent(m_manager);
        m_manager.RemoveAllRequest();
        StoreTest::TearDown();
    }

    RequestManager m_manager{QIRReqType::CAP};
};

// Runs a hook on the scanning thread once the first record has been decoded:
// from then until the frame references are counted the scan is in the
// window where a removal once deleted a frame that another stored request
// named. Every line still reaches the capture sink.
class ScanWindowSink : public platform::ILogSink {
public:
    explicit ScanWindowSink(std::function<void(uint64_t)> hook)
        : m_hook(std::move(hook)), m_scanner(std::this_thread::get_id())
    {
        platform::Log::SetSink(this);
    }
    ~ScanWindowSink() override { platform::Log::SetSink(&testsupport::CaptureLogSink::Instance()); }

    void Write(const platform::LogRecord &record) override
    {
        testsupport::CaptureLogSink::Instance().Write(record);
        const std::string message(record.text + record.prefixLength, record.length - record.prefixLength);
        const std::string prefix = "LoadBufferImpl success, id = ";
        if (std::this_thread::get_id() != m_scanner || message.rfind(prefix, 0) != 0 || m_fired.exchange(true)) {
            return;
        }
        m_hook(std::stoull(message.substr(prefix.size())));
    }

private:
    std::function<void(uint64_t)> m_hook;
    const std::thread::id m_scanner;
    std::atomic<bool> m_fired{false};
};

TEST_F(RequestManagerTest, ScanFindsStoredRequestsInAscendingOrder)
{
    WriteRequest(17, {{DB_INFO, 171}});
    WriteRequest(5, {{DB_INFO, 51}, {DB_INFO, 52}});
    m_manager.InitRequestManager();
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{5, 17}));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "GetPendingRequests size = 2"));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "enter InitRequestManager 1"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
    // Idle requests hold no record memory.
    EXPECT_EQ(m_manager.GetRequestData(5)->GetRequestInfoBuffer(), nullptr);
    EXPECT_EQ(m_manager.GetRequestData(5)->GetExtraBufferIds(), (std::vector<uint64_t>{51, 52}));
}

TEST_F(RequestManagerTest, EmptyRequestDirectoryClearsTheOrphanedExtraBuffers)
{
    MakeDir(PP_REQUEST_PATH);
    WriteFile(PP_EXTRA_PATH + "1", StoredFile("orphan"));
    WriteFile(PP_EXTRA_PATH + "2", StoredFile("orphan"));
    m_manager.InitRequestManager();
    EXPECT_FALSE(Exists(PP_EXTRA_PATH + "1"));
    EXPECT_FALSE(Exists(PP_EXTRA_PATH + "2"));
    EXPECT_TRUE(m_manager.GetPendingRequests().empty());
}

TEST_F(RequestManagerTest, VideoScanRemovesFinishedOutputsAndKeepsTemporaryOnes)
{
    RequestManager video(QIRReqType::VID);
    WriteFile(IPP_OUTPUT_PATH + "7_vid", "done");
    WriteFile(IPP_OUTPUT_PATH + "7_vid_tmp", "partial");
    WriteFile(IPP_OUTPUT_PATH + "notes", "kept");
    video.InitRequestManager();
    EXPECT_FALSE(Exists(IPP_OUTPUT_PATH + "7_vid"));
    EXPECT_TRUE(Exists(IPP_OUTPUT_PATH + "7_vid_tmp"));
    EXPECT_TRUE(Exists(IPP_OUTPUT_PATH + "notes"));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "remove dir = 7_vid"));

    m_log.Clear();
    std::filesystem::remove_all(Path(IPP_OUTPUT_PATH));
    video.RemoveOutputVidFile();
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "fileNames.empty() is true!"));
}

// Stray names once became request 0 and stopped the scan at the second
// one, so the requests listed after them were never found.
TEST_F(RequestManagerTest, ScanSkipsNamesThatAreNotRequestIds)
{
    WriteRequest(5, {{DB_INFO, 51}});
    WriteRequest(17, {{DB_INFO, 171}});
    for (const char *stray : {"abc", "xyz", "12.tmp", "017", "99999999999999999999", "-3"}) {
        WriteFile(PP_REQUEST_PATH + stray, StoredFile("stray"));
    }
    m_manager.InitRequestManager();
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{5, 17}));
    for (const char *stray : {"abc", "xyz", "12.tmp", "017", "99999999999999999999", "-3"}) {
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, std::string("skip file ") + stray + ", not a request id")) << stray;
    }

    // A second scan finds every id present: each is skipped and the scan goes on.
    m_log.Clear();
    m_manager.InitRequestManager();
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "RequestData requestId = 5 has existed!"));
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "RequestData requestId = 17 has existed!"));
    EXPECT_EQ(m_log.Count(platform::LOG_ERROR, "requestData == nullptr is true!"), 2u);
}

TEST_F(RequestManagerTest, ParseRequestIdTable)
{
    struct Case {
        const char *name;
        bool valid;
        uint64_t id;
    };
    const Case cases[] = {{"0", true, 0},
                          {"5", true, 5},
                          {"18446744073709551615", true, UINT64_MAX},
                          {"18446744073709551616", false, 0},
                          {"05", false, 0},
                          {"", false, 0},
                          {"5a", false, 0},
                          {" 5", false, 0},
                          {"+5", false, 0}};
    for (const Case &c : cases) {
        uint64_t id = 42;
        EXPECT_EQ(RequestManager::ParseRequestId(c.name, id), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
}

TEST_F(RequestManagerTest, SharedFrameIsCountedOnceAndDeletedWithTheLastRequest)
{
    WriteRequest(1, {{DB_INFO, 101}, {FRAME, 500}});
    WriteRequest(2, {{DB_INFO, 102}, {FRAME, 500}});
    m_manager.InitRequestManager();
    const uint64_t frame = Size(PP_EXTRA_PATH + "500");
    ASSERT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());

    const uint64_t first = Size(PP_REQUEST_PATH + "1") + Size(PP_EXTRA_PATH + "101");
    const uint64_t second = Size(PP_REQUEST_PATH + "2") + Size(PP_EXTRA_PATH + "102");
    const uint64_t firstId = m_manager.GetPendingRequests().front();
    ASSERT_EQ(m_manager.RemoveRequest(firstId), 0);
    EXPECT_TRUE(Exists(PP_EXTRA_PATH + "500"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), (firstId == 1 ? second : first) + frame);

    ASSERT_EQ(m_manager.RemoveRequest(m_manager.GetPendingRequests().front()), 0);
    EXPECT_FALSE(Exists(PP_EXTRA_PATH + "500"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
    EXPECT_TRUE(m_manager.GetPendingRequests().empty());
}

TEST_F(RequestManagerTest, FailedRemovalKeepsTheFileAndRemeasuresTheCount)
{
    WriteRequest(3, {{DB_INFO, 31}});
    WriteRequest(4, {{DB_INFO, 41}});
    m_manager.InitRequestManager();
    // A count that drifted from the disk shows the re-measurement.
    Files().AddSavedRequestTotalSize(12345);

    Faults().FailNextRemovals(1);
    EXPECT_EQ(m_manager.RemoveRequest(3), -1);
    EXPECT_TRUE(Exists(PP_REQUEST_PATH + "3"));
    EXPECT_TRUE(Exists(PP_EXTRA_PATH + "31"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
    // The entry is gone all the same.
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{4}));
}

TEST_F(RequestManagerTest, CreateGetAndRemoveOfPresentAndAbsentIds)
{
    WriteRequest(8, {{DB_INFO, 81}});
    auto created = m_manager.CreateRequestData(8);
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->LoadRequestAndExtraData(), 0);
    const uint64_t counted = created->m_totalSize.load();

    EXPECT_EQ(m_manager.CreateRequestData(8), nullptr);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "RequestData requestId = 8 has existed!"));
    EXPECT_EQ(m_manager.GetRequestData(8), created);
    EXPECT_EQ(created->m_totalSize.load(), counted);
    EXPECT_NE(created->GetRequestInfoBuffer(), nullptr);

    EXPECT_EQ(m_manager.GetRequestData(9), nullptr);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "GetRequestData requestId = 9 failed!"));
    EXPECT_EQ(m_manager.RemoveRequest(9), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "RemoveRequest requestId = 9 failed!"));
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{8}));
    EXPECT_TRUE(Exists(PP_REQUEST_PATH + "8"));

    EXPECT_EQ(m_manager.RemoveRequest(8), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "begin RemoveRequest, requestId = 8"));
    EXPECT_FALSE(Exists(PP_REQUEST_PATH + "8"));
}

TEST_F(RequestManagerTest, RemoveAllDeletesEveryRequest)
{
    WriteRequest(1, {{DB_INFO, 11}, {FRAME, 600}});
    WriteRequest(2, {{FRAME, 600}});
    m_manager.InitRequestManager();
    m_manager.RemoveAllRequest();
    EXPECT_TRUE(m_manager.GetPendingRequests().empty());
    EXPECT_EQ(StoredBytes(), 0u);
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
}

TEST_F(RequestManagerTest, ChangedSystemVersionIsReportedAndTheRequestStays)
{
    platform::Parameters::Set(ImageEnhance::QireCaptureRequest::SYSTEM_VERSION_KEY, "2.0");
    WriteFile(PP_REQUEST_PATH + "6", CaptureRecordFile({}, "1.0"));
    WriteFile(PP_REQUEST_PATH + "7", CaptureRecordFile({}, "2.0"));
    m_manager.InitRequestManager();
    EXPECT_EQ(m_log.Count(platform::LOG_WARN, "system version changed 1.0 -> 2.0"), 1u);
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{6, 7}));
}

TEST_F(RequestManagerTest, DumpEventListsRequestsAndBuffers)
{
    WriteRequest(5, {{DB_INFO, 51}});
    m_manager.InitRequestManager();
    ASSERT_EQ(m_manager.GetRequestData(5)->LoadExtraBuffer(51), 0);
    m_log.Clear();
    m_manager.DumpEvent();
    const std::string border = "+--------------------------------------------------------------------------+";
    EXPECT_TRUE(m_log.InOrder({border, "requestId = 5.", "buffId = 51, bufferSize = 115.", border}));
}

// A pipe named like a request id once blocked the scan, and with it the
// host's Init, for ever; a directory or socket was refused only for its
// length of 0. Each is refused with an error line and stays in the store
// like an unreadable record.
TEST_F(RequestManagerTest, ScanRefusesStageFilesThatAreNotRegularFiles)
{
    WriteRequest(9, {{DB_INFO, 91}});
    std::vector<std::unique_ptr<testsupport::NonRegularFile>> specials;
    std::vector<std::string> fifos;
    uint64_t id = 5;
    for (testsupport::NonRegularFile::Kind kind : testsupport::NonRegularKinds()) {
        const std::string hostPath = Path(PP_REQUEST_PATH + std::to_string(id++));
        specials.push_back(std::make_unique<testsupport::NonRegularFile>(kind, hostPath));
        if (kind == testsupport::NonRegularFile::Kind::FIFO) {
            fifos.push_back(hostPath);
        }
    }
    EXPECT_TRUE(testsupport::ReturnsWithoutBlocking([this] { m_manager.InitRequestManager(); }, fifos));
    for (uint64_t refused = 5; refused < id; ++refused) {
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR,
                              Path(PP_REQUEST_PATH + std::to_string(refused)) + " is not a regular file, refused"))
            << refused;
    }
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{5, 6, 7, 9}));
    EXPECT_EQ(m_manager.GetRequestData(9)->GetExtraBufferIds(), (std::vector<uint64_t>{91}));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
    // Their removal loads them first: guarded too. The directory cannot be
    // unlinked, which re-measures the count.
    EXPECT_TRUE(testsupport::ReturnsWithoutBlocking([this] { m_manager.RemoveAllRequest(); }, fifos));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
}

// The scan decoded every record before it counted any frame reference, and
// without the store's lock: a removal in between counted the removed
// request's frame as its only holder and deleted it, although the other
// request, not counted yet, still named it (and the count kept the bytes).
// Now a removal waits for the scan; the hook below starts one inside that
// window and waits for it a while, so it would land there if it could.
TEST_F(RequestManagerTest, RemovalDuringTheScanNeverDeletesAFrameAnotherRequestNames)
{
    WriteRequest(1, {{DB_INFO, 101}, {FRAME, 700}});
    WriteRequest(2, {{DB_INFO, 102}, {FRAME, 700}});
    std::mutex mutex;
    std::condition_variable cond;
    bool removed = false;
    bool removedInWindow = false;
    uint64_t target = 0;
    std::thread remover;
    {
        ScanWindowSink gate([&](uint64_t decodedId) {
            target = decodedId;
            remover = std::thread([&] {
                EXPECT_EQ(m_manager.RemoveRequest(target), 0);
                std::lock_guard<std::mutex> lock(mutex);
                removed = true;
                cond.notify_all();
            });
            std::unique_lock<std::mutex> lock(mutex);
            removedInWindow = cond.wait_for(lock, std::chrono::milliseconds(300), [&] { return removed; });
        });
        m_manager.InitRequestManager();
        // Joined while the gate still stands: the removal logs through it.
        ASSERT_TRUE(remover.joinable());
        remover.join();
    }
    EXPECT_FALSE(removedInWindow);
    const uint64_t other = target == 1 ? 2 : 1;
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{other}));
    EXPECT_TRUE(Exists(PP_EXTRA_PATH + "700"));
    EXPECT_FALSE(Exists(PP_EXTRA_PATH + std::to_string(100 + target)));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());

    ASSERT_EQ(m_manager.RemoveRequest(other), 0);
    EXPECT_FALSE(Exists(PP_EXTRA_PATH + "700"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
}

// A record naming one buffer twice took two references (and counted a
// non-frame buffer's bytes twice): after its removal the frame kept a
// reference for good, its file was never deleted and its bytes stayed.
TEST_F(RequestManagerTest, RecordNamingABufferTwiceHoldsOneReference)
{
    WriteRequest(3, {{FRAME, 800}, {DB_INFO, 301}, {FRAME, 800}, {DB_INFO, 301}});
    WriteRequest(4, {{DB_INFO, 401}, {DB_INFO, 401}});
    m_manager.InitRequestManager();
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
    EXPECT_EQ(m_manager.GetRequestData(3)->GetExtraBufferIds(), (std::vector<uint64_t>{301, 800}));

    // The same through the submit path's load.
    WriteRequest(5, {{FRAME, 801}, {FRAME, 801}});
    auto submitted = m_manager.CreateRequestData(5);
    ASSERT_NE(submitted, nullptr);
    ASSERT_EQ(submitted->LoadRequestAndExtraData(), 0);
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());

    for (uint64_t id : {3u, 4u, 5u}) {
        ASSERT_EQ(m_manager.RemoveRequest(id), 0) << id;
    }
    for (const char *name : {"800", "801", "301", "401"}) {
        EXPECT_FALSE(Exists(PP_EXTRA_PATH + name)) << name;
    }
    EXPECT_FALSE(FrameReuseModulePeer::HasReference(FrameReuseModule::GetInstance(), 800));
    EXPECT_FALSE(FrameReuseModulePeer::HasReference(FrameReuseModule::GetInstance(), 801));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
}

// After a failed removal re-measured the directories, the count held the
// bytes of a damaged record that the scan had never counted, and its
// removal took nothing off: 12 bytes stayed counted for a file long gone.
TEST_F(RequestManagerTest, RemovingADamagedRecordAfterARemeasureKeepsTheCountOnTheDisk)
{
    WriteRequest(3, {{DB_INFO, 31}});
    WriteFile(PP_REQUEST_PATH + "5", StoredFile("abcd"));  // 12 bytes, not a record
    m_manager.InitRequestManager();
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());

    Faults().FailNextRemovals(1);
    EXPECT_EQ(m_manager.RemoveRequest(3), -1);
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
    EXPECT_EQ(m_manager.RemoveRequest(5), 0);
    EXPECT_FALSE(Exists(PP_REQUEST_PATH + "5"));
    EXPECT_TRUE(m_manager.GetPendingRequests().empty());
    // Request 3's files stay: their removal failed.
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
}

// A removal killed after the record went leaves the request's extra
// buffers with no owner. While any other request was stored, no scan
// removed them: they stayed on disk and in the byte count for good.
TEST_F(RequestManagerTest, ScanRemovesExtraBuffersThatNoRecordNames)
{
    WriteRequest(3, {{DB_INFO, 31}, {FRAME, 32}});
    WriteFile(PP_EXTRA_PATH + "41", StoredFile("left by request 4"));
    WriteFile(PP_EXTRA_PATH + "42", StoredFile("left by request 4"));
    // Not named like a buffer: not the scan's to judge.
    WriteFile(PP_EXTRA_PATH + "notes", "x");
    m_manager.InitRequestManager();
    EXPECT_FALSE(Exists(PP_EXTRA_PATH + "41"));
    EXPECT_FALSE(Exists(PP_EXTRA_PATH + "42"));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "remove orphaned extra buffer 41"));
    for (const char *kept : {"31", "32", "notes"}) {
        EXPECT_TRUE(Exists(PP_EXTRA_PATH + kept)) << kept;
    }
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{3}));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
}

// A record that does not decode may name any buffer: then none goes.
TEST_F(RequestManagerTest, ScanKeepsEveryExtraBufferWhileARecordDoesNotDecode)
{
    WriteRequest(3, {{DB_INFO, 31}});
    WriteFile(PP_REQUEST_PATH + "5", StoredFile("abcd"));
    WriteFile(PP_EXTRA_PATH + "51", StoredFile("maybe request 5's"));
    m_manager.InitRequestManager();
    EXPECT_TRUE(Exists(PP_EXTRA_PATH + "51"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
}

// The extra directory is measured on a thread from the thread seam; when
// the system gives none, the scan measures the files it needs by name and
// finds and counts the same.
TEST_F(RequestManagerTest, ScanWithoutAMeasuringThreadFindsAndCountsTheSame)
{
    WriteRequest(17, {{DB_INFO, 171}});
    WriteRequest(5, {{DB_INFO, 51}, {DB_INFO, 52}});
    {
        testsupport::ThreadRefusal refusal(RequestManager::EXTRA_MEASURE_THREAD);
        m_manager.InitRequestManager();
        EXPECT_EQ(refusal.Refused(), 1u) << "the measuring thread was not asked for through the seam";
    }
    EXPECT_EQ(m_manager.GetPendingRequests(), (std::vector<uint64_t>{5, 17}));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), StoredBytes());
    EXPECT_EQ(m_manager.GetRequestData(5)->GetExtraBufferIds(), (std::vector<uint64_t>{51, 52}));
}

}  // namespace
