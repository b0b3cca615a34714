// Every fault the project can inject, one row each, through the whole
// service as the client and the host drive it. For each row: the client
// gets the error code the fault must produce (or the image is done, where
// the fault does not touch processing), exactly one final message, no file
// that should stay is deleted, the store's byte count equals the disk, and
// the next image is processed normally. The server that never answers waits
// out the executor's 10 s capture watch (no seam shortens it), so this test
// takes a little over 10 s.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/CameraBuffer.h"
#include "host/FileOperate.h"
#include "host/ips-server/IpsServerControl.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/FileSystemStats.h"
#include "platform/Parameter.h"
#include "stage/StagePaths.h"
#include "tests/pipeline/ProcessImageTest.h"
#include "tests/stress/StageDisk.h"
#include "tests/support/ClientCodes.h"
#include "tests/support/NonRegularFile.h"
#include "tests/support/RoomyPartition.h"
#include "tests/support/StageFiles.h"

namespace {

using testsupport::CLIENT_FAILED;
using testsupport::CLIENT_GENERATOR_FAILED;
using testsupport::CLIENT_TIMEOUT;

using namespace std::chrono_literals;
using capturewriter::CaptureWriter;
using capturewriter::WrittenCapture;
using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using testsupport::RecordingDpsCallback;
using testsupport::RecordingIpsListener;
using Kind = RecordingDpsCallback::Kind;

constexpr uint32_t FLASH_NORMAL = 0;
constexpr uint32_t FLASH_SIZE_LIMIT = 1;
constexpr uint32_t FLASH_FREE_SPACE_LOW = 2;
constexpr uint32_t STATUS_STORAGE_FULL = 1;

class FaultMatrixItest;

// When a fault is in force.
enum class Phase {
    // While the service starts (the host's Init).
    AT_INIT,
    // Between the host's writing the capture and its NotifyRequestDone.
    SUBMIT,
    // While the image is processed; cleared once its final has come.
    PROCESSING,
    // While the processed image is removed; cleared once the next image is done.
    REMOVAL,
};

struct Fault {
    const char *name;
    Phase phase;
    std::function<void(FaultMatrixItest &, const WrittenCapture &)> inject;
    std::function<void(FaultMatrixItest &)> clear;
    // The final of the faulty image.
    Kind kind;
    int32_t code;
    // The faulty image's files stay until the client removes it; not so when
    // the fault damaged them, or when a time-out removed the request.
    bool keepsFiles = true;
    // Checked after the removal, before the fault is cleared.
    std::function<void(FaultMatrixItest &, const WrittenCapture &)> check;
};

class FaultMatrixItest : public testsupport::ProcessImageTest {
public:
    // For the rows of the table.
    using ProcessImageTest::Dps;
    using ProcessImageTest::Faults;
    using ProcessImageTest::Files;
    using ProcessImageTest::m_client;
    using ProcessImageTest::m_log;
    using ProcessImageTest::Path;
    using ProcessImageTest::WriteFile;

    // A capture of two frames, stored as the host stores one.
    WrittenCapture StoreNew() { return Store(Capture(NextId(), 2)); }

    static uint64_t NextId()
    {
        static std::atomic<uint64_t> next{70000};
        return next.fetch_add(1);
    }

    // Device paths of every file of a capture.
    static std::vector<std::string> FilesOf(const WrittenCapture &capture)
    {
        std::vector<std::string> paths = {CaptureWriter::RecordPath(capture.requestId)};
        for (uint64_t id : capture.frameIds) {
            paths.push_back(CaptureWriter::ExtraPath(id));
        }
        for (const auto &extra : capture.extraIds) {
            paths.push_back(CaptureWriter::ExtraPath(extra.second));
        }
        return paths;
    }
    size_t FilesOnDisk(const WrittenCapture &capture) const
    {
        size_t count = 0;
        for (const std::string &path : FilesOf(capture)) {
            count += std::filesystem::exists(Path(path)) ? 1 : 0;
        }
        return count;
    }

    std::vector<RecordingDpsCallback::Call> FinalsOf(uint64_t requestId) const
    {
        std::vector<RecordingDpsCallback::Call> finals;
        for (const RecordingDpsCallback::Call &call : Finals()) {
            if (call.imageId == std::to_string(requestId)) {
                finals.push_back(call);
            }
        }
        return finals;
    }

    // The capture watch of a server that never answers is 10 s.
    testing::AssertionResult WaitFinalOf(uint64_t requestId) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (FinalsOf(requestId).empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return testing::AssertionFailure() << "waited 30 s for the final callback of " << requestId;
            }
            std::this_thread::sleep_for(2ms);
        }
        return testing::AssertionSuccess();
    }

    bool Pending(uint64_t requestId) const
    {
        for (const std::string &image : PendingImages()) {
            if (image == std::to_string(requestId)) {
                return true;
            }
        }
        return false;
    }

    // The client's removal, waited for: a capture the host writes while the
    // store re-measures its directories would be counted twice.
    void RemoveAndWait(uint64_t requestId) const
    {
        Dps().RemoveImage(std::to_string(requestId));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Pending(requestId) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(Pending(requestId)) << "waited 10 s for the removal of " << requestId;
    }

    // A fresh service over the same device root and store, as after a
    // restart of the host.
    void Restart()
    {
        InitImageEnhanceService();
        Ips().Init();
    }

    // The last flash status the host heard of, or -1.
    int64_t LastFlashStatus() const
    {
        int64_t status = -1;
        for (const RecordingIpsListener::Call &call : m_listener->Calls()) {
            if (call.kind == RecordingIpsListener::Kind::FLASH_STATE && call.type == QIRReqType::CAP) {
                status = call.status;
            }
        }
        return status;
    }

    // Replaces a stage file by a file of another kind.
    void ReplaceFile(const std::string &devicePath, testsupport::NonRegularFile::Kind kind)
    {
        std::filesystem::remove(Path(devicePath));
        m_special = std::make_unique<testsupport::NonRegularFile>(kind, Path(devicePath));
    }

    void Run(const Fault &fault);

    std::unique_ptr<testsupport::NonRegularFile> m_special;
    // A sparse stage file that brings the byte count to the limit.
    std::string m_filler;
};

void FaultMatrixItest::Run(const Fault &fault)
{
    SCOPED_TRACE(fault.name);
    const WrittenCapture bystander = StoreNew();
    m_listener->Clear();
    m_client->Clear();
    WrittenCapture faulty;
    if (fault.phase == Phase::SUBMIT) {
        ASSERT_EQ(CaptureWriter::Write(Capture(NextId(), 2), faulty), 0);
        fault.inject(*this, faulty);
        Ips().NotifyRequestDone(faulty.requestId);
    } else {
        faulty = StoreNew();
    }
    if (fault.phase == Phase::AT_INIT) {
        fault.inject(*this, faulty);
        Restart();
    } else if (fault.phase == Phase::PROCESSING) {
        fault.inject(*this, faulty);
    }

    Dps().ProcessImage(std::to_string(faulty.requestId));
    ASSERT_TRUE(WaitFinalOf(faulty.requestId));
    if (fault.phase != Phase::REMOVAL) {
        fault.clear(*this);
    }
    ASSERT_TRUE(WaitNoCtrler(faulty.requestId));
    const std::vector<RecordingDpsCallback::Call> finals = FinalsOf(faulty.requestId);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].kind, fault.kind);
    if (fault.kind == Kind::ERROR) {
        EXPECT_EQ(finals[0].code, fault.code);
    }
    // Processing deletes nothing; the image stays until the client removes it.
    EXPECT_EQ(FilesOnDisk(bystander), FilesOf(bystander).size());
    if (fault.keepsFiles) {
        EXPECT_EQ(FilesOnDisk(faulty), FilesOf(faulty).size());
        EXPECT_TRUE(Pending(faulty.requestId));
    }
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), stress::StageDiskBytes());

    if (fault.phase == Phase::REMOVAL) {
        fault.inject(*this, faulty);
    }
    RemoveAndWait(faulty.requestId);
    const WrittenCapture next = StoreNew();
    const RecordingDpsCallback::Call nextCall = ProcessAndWait(next.requestId);
    EXPECT_EQ(nextCall.kind, Kind::PROCESS_DONE);
    EXPECT_EQ(FilesOnDisk(bystander), FilesOf(bystander).size());
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), stress::StageDiskBytes());
    if (fault.check) {
        fault.check(*this, faulty);
    }
    if (fault.phase == Phase::REMOVAL) {
        fault.clear(*this);
    }

    // The rest goes as usual, and nothing more reached the client for the
    // faulty image.
    for (const WrittenCapture &capture : {bystander, next}) {
        RemoveAndWait(capture.requestId);
    }
    const WrittenCapture last = StoreNew();
    EXPECT_EQ(ProcessAndWait(last.requestId).kind, Kind::PROCESS_DONE);
    RemoveAndWait(last.requestId);
    EXPECT_EQ(FinalsOf(faulty.requestId).size(), 1u);
    EXPECT_EQ(FinalsOf(bystander.requestId).size(), 0u);
    EXPECT_EQ(FilesOnDisk(next), 0u);
    m_special.reset();
    for (const std::string &path : FilesOf(faulty)) {
        std::filesystem::remove_all(Path(path));
    }
    Files().SyncSavedRequestTotalSize();
}

void Nothing(FaultMatrixItest &) {}

void ClearServer(FaultMatrixItest &)
{
    IpsServerControl::FailFrame(-1);
    IpsServerControl::AnswerFailed(false);
    for (uint32_t op = 0; op < static_cast<uint32_t>(IpsOp::COUNT); ++op) {
        IpsServerControl::FailOperation(static_cast<IpsOp>(op), false);
    }
}

std::function<void(FaultMatrixItest &, const WrittenCapture &)> FailServer(IpsOp op)
{
    return [op](FaultMatrixItest &, const WrittenCapture &) { IpsServerControl::FailOperation(op); };
}

enum StageFile { RECORD, FRAME };

// The capture's record, or its first frame, becomes a file of another kind.
std::function<void(FaultMatrixItest &, const WrittenCapture &)> NonRegularFile(StageFile file,
                                                                               testsupport::NonRegularFile::Kind kind)
{
    return [file, kind](FaultMatrixItest &test, const WrittenCapture &capture) {
        test.ReplaceFile(file == RECORD ? CaptureWriter::RecordPath(capture.requestId)
                                        : CaptureWriter::ExtraPath(capture.frameIds.at(0)),
                         kind);
    };
}

const std::vector<Fault> &FaultTable()
{
    static const std::vector<Fault> faults = {
        {"frame 1 fails", Phase::PROCESSING,
         [](FaultMatrixItest &, const WrittenCapture &) { IpsServerControl::FailFrame(1); }, ClearServer, Kind::ERROR,
         CLIENT_FAILED, true, nullptr},
        {"result record with status 1", Phase::PROCESSING,
         [](FaultMatrixItest &, const WrittenCapture &) { IpsServerControl::AnswerFailed(true); }, ClearServer,
         Kind::ERROR, CLIENT_FAILED, true, nullptr},
        {"server never answers", Phase::PROCESSING,
         [](FaultMatrixItest &, const WrittenCapture &) { IpsServerControl::NeverAnswer(true); },
         [](FaultMatrixItest &test) {
             // The hanging run goes on until the client interrupts it.
             IpsServerControl::NeverAnswer(false);
             test.Dps().Interrupt();
         },
         Kind::ERROR, CLIENT_TIMEOUT, false, nullptr},
        {"session refused", Phase::PROCESSING, FailServer(IpsOp::GET_SESSION), ClearServer, Kind::ERROR, CLIENT_FAILED,
         true, nullptr},
        {"bridge refused", Phase::PROCESSING, FailServer(IpsOp::CREATE_BRIDGE), ClearServer, Kind::ERROR, CLIENT_FAILED,
         true, nullptr},
        {"callback registration refused", Phase::PROCESSING, FailServer(IpsOp::REGISTER_CALLBACK), ClearServer,
         Kind::ERROR, CLIENT_FAILED, true, nullptr},
        // The host's Init stops at the refused load; processing does not
        // depend on it.
        {"LoadIps refused", Phase::AT_INIT, FailServer(IpsOp::LOAD_IPS),
         [](FaultMatrixItest &test) {
             ClearServer(test);
             test.Restart();
         },
         Kind::PROCESS_DONE, 0, true,
         [](FaultMatrixItest &test, const WrittenCapture &) {
             EXPECT_TRUE(test.m_log.Has(platform::LOG_ERROR, "IpsServer LoadIps failed"));
         }},
        {"camera buffers refused", Phase::PROCESSING,
         [](FaultMatrixItest &, const WrittenCapture &) { YxCamera::CameraBufferInterface::SetSizeLimit(16); },
         [](FaultMatrixItest &) { YxCamera::CameraBufferInterface::ResetSizeLimit(); }, Kind::ERROR,
         CLIENT_GENERATOR_FAILED, true, nullptr},
        {"record is a FIFO", Phase::SUBMIT, NonRegularFile(RECORD, testsupport::NonRegularFile::Kind::FIFO), Nothing,
         Kind::ERROR, CLIENT_GENERATOR_FAILED, true, nullptr},
        {"record is a directory", Phase::SUBMIT, NonRegularFile(RECORD, testsupport::NonRegularFile::Kind::DIRECTORY),
         Nothing, Kind::ERROR, CLIENT_GENERATOR_FAILED, true, nullptr},
        {"record is a socket", Phase::SUBMIT, NonRegularFile(RECORD, testsupport::NonRegularFile::Kind::SOCKET),
         Nothing, Kind::ERROR, CLIENT_GENERATOR_FAILED, true, nullptr},
        // The record loads, so the run starts and fails at the frame it lacks.
        {"frame file is a FIFO", Phase::SUBMIT, NonRegularFile(FRAME, testsupport::NonRegularFile::Kind::FIFO), Nothing,
         Kind::ERROR, CLIENT_FAILED, true, nullptr},
        {"record claims 2^60 bytes", Phase::SUBMIT,
         [](FaultMatrixItest &test, const WrittenCapture &capture) {
             test.WriteFile(CaptureWriter::RecordPath(capture.requestId),
                            testsupport::StoredFileWithLength(uint64_t{1} << 60, "record"));
         },
         Nothing, Kind::ERROR, CLIENT_GENERATOR_FAILED, true, nullptr},
        {"record removal fails", Phase::REMOVAL,
         [](FaultMatrixItest &test, const WrittenCapture &) { test.Faults().FailNextRemovals(1); }, Nothing,
         Kind::PROCESS_DONE, 0, false,
         [](FaultMatrixItest &test, const WrittenCapture &capture) {
             // Nothing of the capture is deleted once its record could not be.
             EXPECT_EQ(test.FilesOnDisk(capture), test.FilesOf(capture).size());
         }},
        {"free space low", Phase::REMOVAL,
         [](FaultMatrixItest &test, const WrittenCapture &) {
             test.Faults().SetFileSystemStats([](const std::string &, platform::FileSystemStats &stats) {
                 stats.blockSize = 4096;
                 stats.blockCount = 1 << 20;
                 stats.blocksAvailable = 1;
                 return 0;
             });
         },
         [](FaultMatrixItest &test) { testsupport::UseRoomyPartition(test.Faults()); }, Kind::PROCESS_DONE, 0, false,
         [](FaultMatrixItest &test, const WrittenCapture &) {
             EXPECT_EQ(test.LastFlashStatus(), FLASH_FREE_SPACE_LOW);
             // Low space alone is no storage-full status for the client.
             EXPECT_EQ(test.m_client->Count(Kind::STATUS_CHANGED), 0u);
         }},
        {"stored size at the limit", Phase::REMOVAL,
         [](FaultMatrixItest &test, const WrittenCapture &capture) {
             // A limit of 1 GiB, reached exactly once the capture is removed.
             platform::Parameters::Set(DEBUG_MAX_SIZE_KEY, "1");
             ReloadDebugMaxSize();
             uint64_t captureBytes = 0;
             for (const std::string &path : test.FilesOf(capture)) {
                 captureBytes += FileOperate::GetInstance().GetFileSize(path);
             }
             test.m_filler = PP_EXTRA_PATH + std::string("9999999999");
             test.WriteFile(test.m_filler, "");
             std::filesystem::resize_file(test.Path(test.m_filler),
                                          (uint64_t{1} << 30) - (stress::StageDiskBytes() - captureBytes));
             test.Files().SyncSavedRequestTotalSize();
         },
         [](FaultMatrixItest &test) {
             std::filesystem::remove(test.Path(test.m_filler));
             platform::Parameters::Clear();
             ReloadDebugMaxSize();
             test.Files().SyncSavedRequestTotalSize();
         },
         Kind::PROCESS_DONE, 0, false,
         [](FaultMatrixItest &test, const WrittenCapture &) {
             EXPECT_EQ(test.LastFlashStatus(), FLASH_SIZE_LIMIT);
             ASSERT_TRUE(test.m_client->WaitForCalls(Kind::STATUS_CHANGED, 1));
             EXPECT_EQ(test.m_client->Calls(Kind::STATUS_CHANGED).back().status, STATUS_STORAGE_FULL);
         }},
    };
    return faults;
}

TEST_F(FaultMatrixItest, EachFaultEndsWithItsCodeAndLeavesTheServiceWorking)
{
    for (const Fault &fault : FaultTable()) {
        Run(fault);
        if (HasFatalFailure()) {
            return;
        }
    }
    // Every status went back to normal with its fault.
    EXPECT_EQ(LastFlashStatus(), FLASH_NORMAL);
}

}  // namespace
