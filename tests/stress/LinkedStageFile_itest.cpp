// A symbolic link in place of a file the service reads or writes, in each
// place it opens one, pointing at a file outside the device root that holds
// what the place expects (so that following the link would succeed). For
// each place: the link is refused with its error line, the outside file is
// neither read nor changed, the request ends with its documented outcome,
// the byte count equals what the directory holds, and a removal removes the
// link, never its target.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/IQIRCommand.h"
#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "executor/handlers/GetRawDataHandler.h"
#include "image_enhance/CloudFileManager.h"
#include "request/CloudFileBuffer.h"
#include "request/CloudPaths.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/QireSerializeParser.h"
#include "serialize/SerializeFrameWriter.h"
#include "stage/StagePaths.h"
#include "tests/pipeline/ProcessImageTest.h"
#include "tests/support/ClientCodes.h"
#include "tests/support/CloudFiles.h"

namespace {

using testsupport::CLIENT_FAILED;
using testsupport::CLIENT_GENERATOR_FAILED;

using capturewriter::CaptureWriter;
using capturewriter::WrittenCapture;
using ImageEnhance::SerializeFrameWriter;
using testsupport::RecordingDpsCallback;
using Kind = RecordingDpsCallback::Kind;

constexpr uint64_t REQUEST_ID = 4242;
constexpr uint64_t CLOUD_ID = 77;
// A data file of the video type: no store counts that directory.
constexpr uint32_t VIDEO_TYPE = 2;
constexpr uint64_t DATA_FILE_ID = 41;
constexpr uint64_t T0 = 1000000;
constexpr uint64_t DEBUG_KEY = 9;
constexpr size_t CLOUD_DATA_BYTES = 64;

// Bytes a directory holds as its entries, measured without the service: a
// regular file its length, a link the text of its target.
uint64_t DirectoryBytes(const std::string &hostDir)
{
    uint64_t total = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(hostDir, ec)) {
        const std::filesystem::file_status status = entry.symlink_status(ec);
        if (status.type() == std::filesystem::file_type::regular) {
            total += entry.file_size(ec);
        } else if (status.type() == std::filesystem::file_type::symlink) {
            total += std::filesystem::read_symlink(entry.path(), ec).string().size();
        }
    }
    return total;
}

class LinkedStageFileItest;

struct Place {
    const char *name;
    // Stores what the place belongs to; returns the device path of the file
    // that the test then replaces by a link.
    std::function<std::string(LinkedStageFileItest &)> store;
    // The request that reads or writes the place, and its documented outcome.
    std::function<void(LinkedStageFileItest &)> request;
    // The removal of what the place belongs to, where the service removes it.
    std::function<void(LinkedStageFileItest &)> remove;
};

// A failing row names its place, not its bytes.
void PrintTo(const Place &place, std::ostream *out)
{
    *out << place.name;
}

class LinkedStageFileItest : public testsupport::ProcessImageTest, public ::testing::WithParamInterface<Place> {
public:
    // For the rows of the table.
    using ProcessImageTest::m_log;

    void SetUp() override
    {
        ProcessImageTest::SetUp();
        // Read once, before the switch below is set for a row.
        (void)yx::Singleton<yx::QirDebugEnable>::GetInstance();
        m_savedTxt = yx::Singleton<yx::QirDebugEnable>::GetInstance().g_qirTxtEnable.load();
        std::string pattern = (std::filesystem::temp_directory_path() / "ips-outside-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_outsideDir = pattern;
        m_outside = m_outsideDir + "/target";
    }
    void TearDown() override
    {
        yx::Singleton<yx::QirDebugEnable>::GetInstance().g_qirTxtEnable.store(m_savedTxt);
        CloudFileManager::GetInstance().RemoveRequest(CLOUD_ID, QIRMsgCallback());
        ProcessImageTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(m_outsideDir, ec);
    }

    std::string StoreCapture()
    {
        EXPECT_EQ(CaptureWriter::Write(Capture(REQUEST_ID, 2), m_capture), 0);
        return CaptureWriter::RecordPath(REQUEST_ID);
    }
    void ProcessExpecting(Kind kind, int32_t code)
    {
        Ips().NotifyRequestDone(REQUEST_ID);
        const RecordingDpsCallback::Call call = ProcessAndWait(REQUEST_ID);
        EXPECT_EQ(call.kind, kind);
        if (kind == Kind::ERROR) {
            EXPECT_EQ(call.code, code);
        }
        EXPECT_EQ(Files().GetSavedRequestTotalSize(), StageBytes());
    }
    void RemoveCapture()
    {
        Dps().RemoveImage(std::to_string(REQUEST_ID));
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        while (ServiceTest::Store().GetRequestData(REQUEST_ID) != nullptr &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(ServiceTest::Store().GetRequestData(REQUEST_ID), nullptr) << "waited for the removal of the request";
        EXPECT_EQ(Files().GetSavedRequestTotalSize(), StageBytes());
    }
    uint64_t StageBytes() const { return DirectoryBytes(Path(PP_REQUEST_PATH)) + DirectoryBytes(Path(PP_EXTRA_PATH)); }

    // A video data file of two frames.
    std::string StoreDataFile()
    {
        SerializeFrameWriter writer(yx::SerializeBufferType::SERIALIZE_FRAME, yx::BufferCompressType::COMPRESS_NONE,
                                    DATA_FILE_ID);
        for (unsigned int i = 0; i < 2; ++i) {
            (void)writer.AddFrame(i, T0 + i * 33333, SerializeFrameWriter::ImageLikeBytes(i, 128));
        }
        m_parserRequest = std::make_shared<ImageEnhance::QireCaptureRequest>();
        m_parserRequest->m_reqType = VIDEO_TYPE;
        m_parserRequest->SetSerializeInfos({writer.GetAuxInfo()});
        const std::string path = SerializeFrameWriter::DataFilePath(VIDEO_TYPE, DATA_FILE_ID);
        WriteFile(path, writer.GetData());
        return path;
    }

    std::string StoreCloud(bool info)
    {
        WriteFile(testsupport::CloudInfoPath(CLOUD_ID), "cloud info");
        WriteFile(testsupport::CloudDataPath(CLOUD_ID), std::string(CLOUD_DATA_BYTES, 'd'));
        return info ? testsupport::CloudInfoPath(CLOUD_ID) : testsupport::CloudDataPath(CLOUD_ID);
    }
    void RawDataRefused()
    {
        EXPECT_EQ(CloudFileManager::GetInstance().AddRequest(CLOUD_ID, QIRMsgCallback()), 0);
        EXPECT_EQ(CloudBytes(), DirectoryBytes(Path(CLOUD_PATH)));
        GetRawDataHandler handler("GetRawDataHandler");
        QIRMsgCallback callback;
        auto command = std::make_shared<GetRawDataCommand>(CLOUD_ID);
        EXPECT_EQ(handler.Execute(command, callback), -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "GetRequest failed!"));
        EXPECT_TRUE(command->m_resultBuffers.empty());
        EXPECT_TRUE(command->m_heldBuffers.empty());
    }
    void RemoveCloud()
    {
        CloudFileManager::GetInstance().RemoveRequest(CLOUD_ID, QIRMsgCallback());
        EXPECT_EQ(CloudBytes(), 0u);
        EXPECT_EQ(DirectoryBytes(Path(CLOUD_PATH)), 0u);
    }
    static uint64_t CloudBytes()
    {
        const auto sizes = CloudFileManager::GetInstance().GetRequestSizes();
        const auto it = sizes.find(CLOUD_ID);
        return it == sizes.end() ? 0 : it->second;
    }

    // The parser with its debug text switched on.
    void ParseWithDebugText()
    {
        yx::Singleton<yx::QirDebugEnable>::GetInstance().g_qirTxtEnable.store(true);
        (void)StoreDataFile();
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(m_parserRequest), 0);
        // The lookup that writes a line of the debug text.
        EXPECT_NE(parser.GetDeSerializeInfo(DEBUG_KEY, T0), nullptr);
        parser.Stop();
    }

    // Moves the file at `devicePath` (or, when there is none, a line of
    // text) outside the device root and puts a link to it in its place. Its
    // access time is put before its modification time, so that a read of it
    // moves the access time on a relatime file system.
    void ReplaceByLink(const std::string &devicePath)
    {
        const std::string hostPath = Path(devicePath);
        std::error_code ec;
        if (std::filesystem::exists(hostPath, ec)) {
            std::filesystem::copy_file(hostPath, m_outside, ec);
            ASSERT_FALSE(ec) << ec.message();
            ASSERT_TRUE(std::filesystem::remove(hostPath, ec));
        } else {
            std::ofstream(m_outside) << "an earlier line\n";
            std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
        }
        m_outsideBytes = ReadOutside();
        ASSERT_EQ(stat(m_outside.c_str(), &m_outsideBefore), 0);
        m_outsideBefore.st_atim = m_outsideBefore.st_mtim;
        m_outsideBefore.st_atim.tv_sec -= 3600;
        ResetAccessTime();
        ASSERT_EQ(stat(m_outside.c_str(), &m_outsideBefore), 0);
        ASSERT_EQ(symlink(m_outside.c_str(), hostPath.c_str()), 0) << hostPath;
    }
    void ResetAccessTime() const
    {
        const struct timespec times[2] = {m_outsideBefore.st_atim, m_outsideBefore.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, m_outside.c_str(), times, 0), 0);
    }

    std::string ReadOutside() const
    {
        std::ifstream in(m_outside, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void ExpectOutsideUntouched() const
    {
        struct stat st {};
        ASSERT_EQ(stat(m_outside.c_str(), &st), 0) << "the outside file is gone";
        EXPECT_EQ(st.st_atim.tv_sec, m_outsideBefore.st_atim.tv_sec) << "the outside file was read";
        EXPECT_EQ(st.st_atim.tv_nsec, m_outsideBefore.st_atim.tv_nsec) << "the outside file was read";
        EXPECT_EQ(st.st_mtim.tv_sec, m_outsideBefore.st_mtim.tv_sec) << "the outside file was written";
        EXPECT_EQ(st.st_mtim.tv_nsec, m_outsideBefore.st_mtim.tv_nsec) << "the outside file was written";
        EXPECT_EQ(ReadOutside(), m_outsideBytes);
        // That read is the test's own.
        ResetAccessTime();
    }

    WrittenCapture m_capture;
    std::shared_ptr<ImageEnhance::QireCaptureRequest> m_parserRequest;

private:
    bool m_savedTxt = false;
    std::string m_outsideDir;
    std::string m_outside;
    std::string m_outsideBytes;
    struct stat m_outsideBefore {};
};

TEST_P(LinkedStageFileItest, IsRefusedAndItsTargetNeitherReadNorChanged)
{
    const Place &place = GetParam();
    const std::string devicePath = place.store(*this);
    ReplaceByLink(devicePath);
    if (HasFatalFailure()) {
        return;
    }
    m_log.Clear();

    place.request(*this);
    const std::string refused = Path(devicePath) + " is a symbolic link, refused";
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, refused)) << refused;
    ExpectOutsideUntouched();

    if (place.remove) {
        place.remove(*this);
        struct stat st {};
        EXPECT_NE(lstat(Path(devicePath).c_str(), &st), 0) << "the link stays after the removal";
        ExpectOutsideUntouched();
    }
}

const std::vector<Place> &Places()
{
    static const std::vector<Place> places = {
        {"Record", [](LinkedStageFileItest &test) { return test.StoreCapture(); },
         [](LinkedStageFileItest &test) { test.ProcessExpecting(Kind::ERROR, CLIENT_GENERATOR_FAILED); },
         [](LinkedStageFileItest &test) { test.RemoveCapture(); }},
        {"Frame",
         [](LinkedStageFileItest &test) {
             (void)test.StoreCapture();
             return CaptureWriter::ExtraPath(test.m_capture.frameIds.at(0));
         },
         [](LinkedStageFileItest &test) { test.ProcessExpecting(Kind::ERROR, CLIENT_FAILED); },
         [](LinkedStageFileItest &test) { test.RemoveCapture(); }},
        {"ExtraBuffer",
         [](LinkedStageFileItest &test) {
             (void)test.StoreCapture();
             return CaptureWriter::ExtraPath(test.m_capture.extraIds.begin()->second);
         },
         [](LinkedStageFileItest &test) { test.ProcessExpecting(Kind::ERROR, CLIENT_FAILED); },
         [](LinkedStageFileItest &test) { test.RemoveCapture(); }},
        {"FrameDataFile", [](LinkedStageFileItest &test) { return test.StoreDataFile(); },
         [](LinkedStageFileItest &test) {
             QireSerializeParser parser;
             EXPECT_EQ(parser.Start(test.m_parserRequest), -1);
             EXPECT_TRUE(test.m_log.Has(platform::LOG_ERROR, "open serialize file failed"));
             parser.Stop();
         },
         nullptr},
        {"CloudInfo", [](LinkedStageFileItest &test) { return test.StoreCloud(true); },
         [](LinkedStageFileItest &test) { test.RawDataRefused(); },
         [](LinkedStageFileItest &test) { test.RemoveCloud(); }},
        {"CloudData", [](LinkedStageFileItest &test) { return test.StoreCloud(false); },
         [](LinkedStageFileItest &test) { test.RawDataRefused(); },
         [](LinkedStageFileItest &test) { test.RemoveCloud(); }},
        {"DebugText", [](LinkedStageFileItest &) { return std::string(QireSerializeParser::DEBUG_TXT_PATH); },
         [](LinkedStageFileItest &test) { test.ParseWithDebugText(); }, nullptr},
    };
    return places;
}

INSTANTIATE_TEST_SUITE_P(EachPlace, LinkedStageFileItest, ::testing::ValuesIn(Places()),
                         [](const ::testing::TestParamInfo<Place> &info) { return std::string(info.param.name); });

}  // namespace
