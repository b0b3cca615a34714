/*
 * Checks how a RequestData loads a stored request and its extra buffers, and how the bytes of
 * their files enter and leave the FileManager's total. A stored file is an 8-byte length followed
 * by a payload, and a request's record names its extra buffers by id. Loading the request
 * registers the ids whose files exist; single payloads are then read with LoadExtraBuffer and
 * handed over with TakeExtraBuffer. RemoveRequestData deletes the files and takes their bytes off
 * the total, loading the request first if that has not happened.
 */
#include "request/RequestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Type2InstMap.h"
#include "host/CameraBuffer.h"
#include "host/FileOperate.h"
#include "request/FileManager.h"
#include "stage/StagePaths.h"
#include "tests/support/NonRegularFile.h"
#include "tests/support/StageFiles.h"
#include "tests/support/StoreTest.h"

namespace {

using testsupport::CaptureRecordFile;
using testsupport::StoredFile;
using testsupport::StoredFileWithLength;

// The kinds here are the first half of the pairs given to CaptureRecordFile. The second half is
// the id that also names the extra file.
constexpr uint32_t FRAME = 4;
constexpr uint32_t DB_INFO = 1;

class RequestDataTest : public testsupport::StoreTest {};

// The payload is compared only for rows that load and the error only for rows that don't, which is
// why loading rows may leave the error null.
struct StoredCase {
    const char *what;
    std::string bytes;
    bool loads;
    std::string payload;
    const char *error;
};

TEST_F(RequestDataTest, StoredFileValidity)
{
    const std::string twelve = "0123456789ab";
    std::string pages(3 * 4096 + 100, '\0');
    for (size_t i = 0; i < pages.size(); ++i) {
        // The pattern repeats every 23 bytes, which does not divide 4096. The pages of the payload
        // therefore start with different letters, 'a', 'c', 'e' and 'g', and a misplaced page
        // shows up in the comparison.
        pages[i] = static_cast<char>('a' + i % 23);
    }
    // In a file of F bytes the length N must lie between 1 and F - 8. With N = 15 and F = 20 the
    // first comparison passes, since 15 < 20, but only 12 bytes follow the length field, so the
    // second one refuses it. A file of 3 bytes can't fill the length field and is treated as N =
    // 0, although its first byte is 5.
    const std::vector<StoredCase> cases = {
        {"payload over several pages", StoredFile(pages), true, pages, nullptr},
        {"20 bytes with N = 12", StoredFileWithLength(12, twelve), true, twelve, nullptr},
        {"bytes after the payload are ignored", StoredFileWithLength(4, twelve), true, "0123", nullptr},
        // The length as the host spells it, lowest byte first.
        {"N = 12 spelled out", std::string("\x0c\x00\x00\x00\x00\x00\x00\x00", 8) + twelve, true, twelve, nullptr},
        {"N = 12 spelled high byte first", std::string("\x00\x00\x00\x00\x00\x00\x00\x0c", 8) + twelve, false, "",
         "realSize >= fileLength is true, return QIRCResultFail!"},
        {"empty file", "", false, "", "fileLength == 0 is true, return QIRCResultFail!"},
        {"8 bytes with N = 8", StoredFileWithLength(8, ""), false, "",
         "realSize >= fileLength is true, return QIRCResultFail!"},
        {"8 bytes with N = 0", StoredFileWithLength(0, ""), false, "", "realSize == 0 is true, return QIRCResultFail!"},
        {"shorter than the length field", std::string("\x05\x00\x00", 3), false, "",
         "realSize == 0 is true, return QIRCResultFail!"},
        {"N far beyond the file", StoredFileWithLength(UINT64_MAX / 2, twelve), false, "",
         "realSize >= fileLength is true, return QIRCResultFail!"},
        // Refused before anything is allocated for it.
        {"N below the file length but beyond its payload", StoredFileWithLength(15, twelve), false, "",
         "realSize > fileLength - STORED_LENGTH_BYTES is true, return QIRCResultFail!"},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.what);
        m_log.Clear();
        WriteFile(PP_EXTRA_PATH + "9", c.bytes);
        // The baseline for rows that fail. The result of the previous row is local to the loop
        // body and already gone.
        const uint64_t liveBefore = YxCamera::CameraBufferInterface::LiveBufferCount();
        BufferInfo out;
        int32_t ret = RequestData::LoadBufferImpl(9, LoadBufferInfo{PP_EXTRA_PATH, "ExtraBuffer"}, out);
        if (c.loads) {
            ASSERT_EQ(ret, 0);
            ASSERT_EQ(out.size, c.payload.size());
            EXPECT_EQ(std::string(static_cast<const char *>(out.addr), out.size), c.payload);
            EXPECT_EQ(out.name, "ExtraBuffer");
            EXPECT_EQ(out.id, 9u);
            ASSERT_NE(out.buffer, nullptr);
            // The payload lies in the buffer where it lies in the file, so
            // the file's pages are read into whole buffer pages.
            EXPECT_EQ(out.addr, static_cast<uint8_t *>(out.buffer->GetVirtualAddress()) + 8);
            // The buffer itself starts on an alignment boundary, so the remainder is the size of
            // the length field.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(out.addr) % YxCamera::CAMERA_BUFFER_ALIGNMENT, 8u);
            EXPECT_EQ(out.phyAddr, out.buffer->GetPhyAddress() + 8);
            EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "LoadBufferImpl success, id = 9."));
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(out.buffer, nullptr);
            EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, c.error)) << c.error;
            // Nothing of the failed load is kept alive.
            EXPECT_EQ(YxCamera::CameraBufferInterface::LiveBufferCount(), liveBefore);
        }
    }
    m_log.Clear();
    BufferInfo out;
    // No file was written for id 10. It is measured as length 0 and fails as an empty file does.
    EXPECT_EQ(RequestData::LoadBufferImpl(10, LoadBufferInfo{PP_EXTRA_PATH, "ExtraBuffer"}, out), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "filePath /data/vendor/camera/ppdatas/extra/10 fileLength 0"));
}

TEST_F(RequestDataTest, LoadRegistersExistingExtraFilesAndCountsTheirBytesOnce)
{
    WriteFile(PP_REQUEST_PATH + "3", CaptureRecordFile({{DB_INFO, 31}, {FRAME, 32}, {DB_INFO, 33}}, "v1"));
    WriteFile(PP_EXTRA_PATH + "31", StoredFile(std::string(100, 'a')));
    WriteFile(PP_EXTRA_PATH + "32", StoredFile(std::string(200, 'b')));
    // 33 has no file: neither registered nor counted.
    RequestData request(3, QIRReqType::CAP);

    ASSERT_EQ(request.LoadRequestAndExtraData(), 0);
    // Whole files are counted, length fields included, not just the payloads.
    const uint64_t expected = Size(PP_REQUEST_PATH + "3") + Size(PP_EXTRA_PATH + "31") + Size(PP_EXTRA_PATH + "32");
    EXPECT_EQ(request.m_totalSize.load(), expected);
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), expected);
    EXPECT_EQ(request.GetExtraBufferIds(), (std::vector<uint64_t>{31, 32}));
    // Registering an id reads no payload, so the sizes stay 0 until LoadExtraBuffer fills them in,
    // as it does for 32 below.
    EXPECT_EQ(request.GetExtraBufferSizes(), (std::map<uint64_t, uint64_t>{{31, 0}, {32, 0}}));
    EXPECT_NE(request.GetRequestInfoBuffer(), nullptr);
    EXPECT_EQ(request.GetRecordSystemVersion(), "v1");

    // A second load of the same request adds neither bytes nor references.
    ASSERT_EQ(request.LoadRequestAndExtraData(), 0);
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), expected);

    ASSERT_EQ(request.LoadExtraBuffer(32), 0);
    EXPECT_EQ(request.GetExtraBufferSizes().at(32), 200u);
    auto taken = request.TakeExtraBuffer(32);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(taken->addr), 3), "bbb");
    // Taking a buffer hands it over, so a second take finds nothing.
    EXPECT_EQ(request.TakeExtraBuffer(32), nullptr);
    // The record names 33, but without a file the load fails.
    EXPECT_EQ(request.LoadExtraBuffer(33), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "ret != QIRCResultSuccess is true, return ret!"));

    // The removal below must still find both extra files and their bytes after the record's buffer
    // is gone.
    request.ReleaseRequestInfoBuffer();
    EXPECT_EQ(request.GetRequestInfoBuffer(), nullptr);
    ASSERT_EQ(request.RemoveRequestData(), 0);
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(PP_REQUEST_PATH + "3"));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(PP_EXTRA_PATH + "31"));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(PP_EXTRA_PATH + "32"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "enter RemoveRequestData, requestInfoBuffer = {1}."));
    EXPECT_TRUE(m_log.Has(platform::LOG_DEBUG, "QIR request type is not vid"));
    ExpectStoreConsistent({});
}

TEST_F(RequestDataTest, RemovalOfAnUnloadedRequestLoadsItFirst)
{
    WriteFile(PP_REQUEST_PATH + "4", CaptureRecordFile({{DB_INFO, 41}}));
    WriteFile(PP_EXTRA_PATH + "41", StoredFile("extra"));
    // No record names this file, so its bytes have to stay in the total when request 4 goes.
    WriteFile(PP_EXTRA_PATH + "99", StoredFile("someone else's"));
    Files().SyncSavedRequestTotalSize();
    const uint64_t other = Size(PP_EXTRA_PATH + "99");
    const uint64_t own = Size(PP_REQUEST_PATH + "4") + Size(PP_EXTRA_PATH + "41");
    ASSERT_EQ(Files().GetSavedRequestTotalSize(), other + own);
    // The store forgot the count (as after a fresh start without a scan).
    Files().DecreaseSavedRequestTotalSize(own);

    RequestData request(4, QIRReqType::CAP);
    ASSERT_EQ(request.RemoveRequestData(), 0);
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(PP_EXTRA_PATH + "41"));
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), other);
    ExpectStoreConsistent({});
}

// A damaged record takes its bytes on disk like any other: they are in the
// count while it is stored and leave it with the file. (Once they were never
// counted, so a re-measurement put them in and the removal left them there.)
TEST_F(RequestDataTest, DamagedRecordIsNotLoadedButItsBytesAreCountedUntilRemoved)
{
    // The two records fail at different steps: 5 has a length of 0 and is refused as a stored
    // file, while 6 is a valid stored file whose payload can't be deserialized.
    WriteFile(PP_REQUEST_PATH + "5", StoredFileWithLength(0, "garbage"));
    WriteFile(PP_REQUEST_PATH + "6", StoredFile("not a record"));
    WriteFile(PP_EXTRA_PATH + "99", StoredFile("someone else's"));
    const uint64_t other = Size(PP_EXTRA_PATH + "99");
    // Nothing has measured the directories in this test, so the bytes of the unrelated file are
    // added by hand.
    Files().AddSavedRequestTotalSize(other);

    for (uint64_t id : {5u, 6u}) {
        SCOPED_TRACE(id);
        m_log.Clear();
        const uint64_t record = Size(PP_REQUEST_PATH + std::to_string(id));
        auto request = std::make_shared<RequestData>(id, QIRReqType::CAP);
        EXPECT_EQ(request->LoadRequestAndExtraData(), -1);
        EXPECT_EQ(request->GetRequestInfoBuffer(), nullptr);
        EXPECT_EQ(request->m_totalSize.load(), record);
        EXPECT_EQ(Files().GetSavedRequestTotalSize(), other + record);
        // A second attempt fails again and counts nothing more.
        EXPECT_EQ(request->LoadRequestAndExtraData(), -1);
        EXPECT_EQ(Files().GetSavedRequestTotalSize(), other + record);

        // Removal succeeds although the record can't be read, so a damaged request does not stay
        // on disk.
        EXPECT_EQ(request->RemoveRequestData(), 0);
        EXPECT_FALSE(FileOperate::GetInstance().FileExists(PP_REQUEST_PATH + std::to_string(id)));
        EXPECT_EQ(Files().GetSavedRequestTotalSize(), other);
    }
    // The log is cleared for each id, so what is left here comes from request 6.
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "Deserialize request record failed, requestId = 6"));
    ExpectStoreConsistent({});
}

// A pipe named like an extra buffer once blocked the worker in open() for
// ever; a directory or socket was refused only for its length of 0.
TEST_F(RequestDataTest, ExtraFileThatIsNotARegularFileIsRefusedWithoutBlocking)
{
    WriteFile(PP_REQUEST_PATH + "4", CaptureRecordFile({{DB_INFO, 41}}));
    for (testsupport::NonRegularFile::Kind kind : testsupport::NonRegularKinds()) {
        SCOPED_TRACE(testsupport::NonRegularFile::Name(kind));
        m_log.Clear();
        const std::string hostPath = Path(PP_EXTRA_PATH + "41");
        // Frees the name for the next kind. remove_all also copes with a directory.
        std::filesystem::remove_all(hostPath);
        testsupport::NonRegularFile special(kind, hostPath);
        // A new object for each kind, so that an entry left by an earlier round can't hide a
        // failure.
        RequestData request(4, QIRReqType::CAP);
        int32_t ret = 0;
        EXPECT_TRUE(testsupport::ReturnsWithoutBlocking([&] { ret = request.LoadExtraBuffer(41); }, {hostPath}));
        EXPECT_EQ(ret, -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, hostPath + " is not a regular file, refused"));
        // A refused file leaves no entry behind, not even one with size 0.
        EXPECT_TRUE(request.GetExtraBufferSizes().empty());
    }
    std::filesystem::remove_all(Path(PP_EXTRA_PATH + "41"));
}

TEST_F(RequestDataTest, MissingCaptureExtraFileAtRemovalIsLoggedAndNotCounted)
{
    WriteFile(PP_REQUEST_PATH + "7", CaptureRecordFile({{DB_INFO, 71}}));
    WriteFile(PP_EXTRA_PATH + "71", StoredFile("extra"));
    RequestData request(7, QIRReqType::CAP);
    ASSERT_EQ(request.LoadRequestAndExtraData(), 0);
    const uint64_t extra = Size(PP_EXTRA_PATH + "71");
    // Deleted directly on the host, so neither the request nor the manager learns of it.
    std::filesystem::remove(Path(PP_EXTRA_PATH + "71"));

    // A missing extra file does not make the removal fail. The total goes from record plus extra
    // to extra alone.
    ASSERT_EQ(request.RemoveRequestData(), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR,
                          "!FileOperate::GetInstance().FileExists(GetExtraPath(m_reqType, bufferId)) is true!"));
    // The file went behind the store's back, so its bytes stay counted
    // until the next re-measurement: no consistency check here.
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), extra);
}

TEST_F(RequestDataTest, VideoRemovalDeletesBothOutputs)
{
    WriteFile(IPP_REQUEST_PATH + "8", CaptureRecordFile({}, "", 2));
    WriteFile(IPP_OUTPUT_PATH + "8_vid", "out");
    WriteFile(IPP_OUTPUT_PATH + "8_vid_tmp", "tmp");
    // Belongs to request 9 and must survive: the removal goes by the names 8_vid and 8_vid_tmp,
    // not by the whole directory.
    WriteFile(IPP_OUTPUT_PATH + "9_vid", "other");
    RequestData request(8, QIRReqType::VID);
    ASSERT_EQ(request.RemoveRequestData(), 0);
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(IPP_OUTPUT_PATH + "8_vid"));
    EXPECT_FALSE(FileOperate::GetInstance().FileExists(IPP_OUTPUT_PATH + "8_vid_tmp"));
    EXPECT_TRUE(FileOperate::GetInstance().FileExists(IPP_OUTPUT_PATH + "9_vid"));
    ExpectStoreConsistent({}, QIRReqType::VID);
}

// A removal on the time-out thread while the worker loads the same
// request's buffers: both go through the request's lock (clean under tsan).
TEST_F(RequestDataTest, LoadsRaceWithRemovalSafely)
{
    std::vector<std::pair<uint32_t, uint64_t>> buffers;
    for (uint64_t id = 101; id <= 116; ++id) {
        buffers.emplace_back(DB_INFO, id);
        WriteFile(PP_EXTRA_PATH + std::to_string(id), StoredFile(std::string(4096, 'x')));
    }
    WriteFile(PP_REQUEST_PATH + "10", CaptureRecordFile(buffers));
    // The thread holds its own reference to the request through the captured shared pointer.
    auto request = std::make_shared<RequestData>(10, QIRReqType::CAP);
    ASSERT_EQ(request->LoadRequestAndExtraData(), 0);

    std::thread worker([request] {
        for (int round = 0; round < 20; ++round) {
            for (uint64_t id : request->GetExtraBufferIds()) {
                // Both outcomes are allowed, since a load may come before or after the deletion of
                // its file. That is why a failure is skipped and not checked.
                if (request->LoadExtraBuffer(id) == 0) {
                    (void)request->TakeExtraBuffer(id);
                }
            }
            (void)request->LoadRequestInfoBuffer(10);
        }
    });
    // Runs on the test's thread at an arbitrary point of the worker's 20 rounds, and has to
    // succeed wherever it lands.
    int32_t removed = request->RemoveRequestData();
    worker.join();
    EXPECT_EQ(removed, 0);
    for (uint64_t id = 101; id <= 116; ++id) {
        EXPECT_FALSE(FileOperate::GetInstance().FileExists(PP_EXTRA_PATH + std::to_string(id)));
    }
    // Read after the join, so it also shows that no late load put bytes back into the total once
    // the removal was done.
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), 0u);
    ExpectStoreConsistent({});
}

}  // namespace
