// Runs `stage-inspect frames` on requests written by the project's record
// and frame-data writers under a temporary device root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeFrameWriter.h"
#include "stage/StagePaths.h"
#include "stage/StoredFileWriter.h"
#include "tests/tools/ToolTest.h"

namespace {

using tooltest::Result;

using ImageEnhance::QireCaptureRequest;
using ImageEnhance::SerializeFrameWriter;
using yx::BufferCompressType;
using yx::SerializeBufferType;

// The image frames fall at 5000000, 5033333 and 5066666. The damage and link cases spell the
// request id out in their paths, so they change together with it.
constexpr uint64_t REQUEST_ID = 1234;
constexpr uint64_t T0 = 5000000;
constexpr uint64_t PERIOD = 33333;
constexpr unsigned int FRAMES = 3;

uint64_t Crc(const std::string &bytes)
{
    return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()));
}

// What the tool prints for one block. It is computed from the plain bytes, so for the compressed
// streams a match also shows that the tool inflated them correctly.
nlohmann::json Block(const std::string &bytes)
{
    return {{"size", bytes.size()}, {"crc32", Crc(bytes)}};
}

// WriteRequest stores a request under the root and keeps the plain bytes of its blocks in the
// vectors; Run starts the tool on that root, and Expected builds the entry to compare its output
// with from the same vectors.
class StageInspectFramesTest : public tooltest::ToolTest {
protected:
    // Every file under the root with its content.
    std::map<std::string, std::string> Snapshot() const
    {
        // Directories get an entry too, so a comparison of two snapshots also notices a directory
        // that was created or removed, not just changed files.
        std::map<std::string, std::string> files;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(m_root)) {
            files[entry.path().string()] = entry.is_regular_file() ? Slurp(entry.path().string()) : "<dir>";
        }
        return files;
    }

    // The root is quoted but `args` is not, so `args` can hold several arguments, or none.
    tooltest::Result Run(const std::string &args) const { return RunInspect("frames '" + m_root + "' " + args); }

    // A capture request of FRAMES frames: zlib frames and stats, plain
    // db-info, raw frames 100 after their image frames. `damageFrame`'s
    // kind-4 stream gets a flipped bit.
    void WriteRequest(int damageFrame = -1)
    {
        // The last argument is the buffer id, which also names the data file written below. The
        // cases that remove or link `extra/13` therefore hit the stat-info stream.
        SerializeFrameWriter frames(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, 11);
        SerializeFrameWriter db(SerializeBufferType::SERIALIZE_DB_INFO, BufferCompressType::COMPRESS_NONE, 12);
        SerializeFrameWriter stats(SerializeBufferType::SERIALIZE_STAT_INFO, BufferCompressType::COMPRESS_ZLIB, 13);
        SerializeFrameWriter raws(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, 18);
        for (unsigned int i = 0; i < FRAMES; ++i) {
            const uint64_t ts = T0 + i * PERIOD;
            // Each kind has a block size of its own (20000, 3, 700 and 333 bytes), so blocks
            // swapped between kinds show up in the size alone.
            m_frame.push_back(SerializeFrameWriter::ImageLikeBytes(i, 20000));
            m_db.push_back("db" + std::to_string(i));
            m_stat.push_back(SerializeFrameWriter::ImageLikeBytes(100 + i, 700));
            m_raw.push_back(SerializeFrameWriter::ImageLikeBytes(200 + i, 333));
            if (static_cast<int>(i) == damageFrame) {
                // A throwaway writer compresses the frame, the first 8 bytes of its output are cut
                // off, and one bit in the middle of the rest is flipped. AddBlock gets the true
                // lengths of the stream and of the plain bytes, so only the content is wrong.
                // m_frame keeps the undamaged bytes.
                SerializeFrameWriter probe(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, 1);
                (void)probe.AddFrame(i, ts, m_frame.back());
                std::string stream = probe.GetData().substr(8);
                stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x40);
                frames.AddBlock(i, ts, stream.size(), stream, m_frame.back().size());
            } else {
                ASSERT_EQ(frames.AddFrame(i, ts, m_frame.back()), 0);
            }
            ASSERT_EQ(db.AddFrame(i, ts, m_db.back()), 0);
            ASSERT_EQ(stats.AddFrame(i, ts, m_stat.back()), 0);
            // The raw frames fall at 5000100, 5033433 and 5066766, so none has exactly the
            // timestamp of its image frame and a match depends on the tolerance.
            ASSERT_EQ(raws.AddFrame(i, ts + 100, m_raw.back()), 0);
        }
        QireCaptureRequest request;
        // The same type, 1, is passed to DataFilePath below; the record and the paths of its data
        // files have to agree on it.
        request.m_reqType = 1;
        request.SetFeatureId("video_hdr");
        request.SetSerializeInfos({frames.GetAuxInfo(), db.GetAuxInfo(), stats.GetAuxInfo(), raws.GetAuxInfo()});
        // The record goes through the stored-file encoding, while the data files below are written
        // just as the frame writers produced them.
        Write(PP_REQUEST_PATH + std::to_string(REQUEST_ID),
              yx::StoredFileWriter::Encode(SerializeFrameWriter::RecordPayload(request)));
        for (const SerializeFrameWriter *writer : {&frames, &db, &stats, &raws}) {
            Write(SerializeFrameWriter::DataFilePath(1, writer->GetAuxInfo().m_bufferId), writer->GetData());
        }
    }

    // The raw index is separate from the frame index because raw frames are matched by tolerance:
    // frame 2 can come with raw frame 0.
    nlohmann::json Expected(unsigned int i, unsigned int raw) const
    {
        return {{"frameIndex", i},
                {"timestamp", T0 + i * PERIOD},
                {"dbInfo", Block(m_db[i])},
                {"statInfo", Block(m_stat[i])},
                {"frameInfo", Block(m_frame[i])},
                {"rawBuffer", Block(m_raw[raw])}};
    }

    // Plain blocks by frame index. WriteRequest appends to them, so a test that calls it again has
    // to clear them first, or Expected would read the blocks of the earlier call.
    std::vector<std::string> m_frame, m_db, m_stat, m_raw;
};

TEST_F(StageInspectFramesTest, PrintsTheEntryOfEveryFrame)
{
    WriteRequest();
    // The debug text switch of the device is on; the tool still writes nothing.
    Write("/chip_prod/etc/camera/stage_video/config.xml",
          "<StageVideoConfig><DebugEnable><Item name=\"QirTxtEnable\" value=\"1\"/></DebugEnable></StageVideoConfig>");
    // With the directory in place before the snapshot is taken, a file written into it would show
    // as an additional key in the later one.
    std::filesystem::create_directories(m_root + "/data/vendor/camera/ippdatas");
    const auto before = Snapshot();
    // Without --timestamps the tool makes one ask per stored frame, at that frame's own timestamp.
    Result result = Run(std::to_string(REQUEST_ID));
    ASSERT_EQ(result.status, 0) << result.err;
    nlohmann::json out = nlohmann::json::parse(result.out);
    EXPECT_EQ(out["requestId"], REQUEST_ID);
    ASSERT_EQ(out["requests"].size(), FRAMES);
    for (unsigned int i = 0; i < FRAMES; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out["requests"][i]["timestamp"], T0 + i * PERIOD);
        // The raw tolerance (500000) keeps raw frame 0 at the head for all.
        EXPECT_EQ(out["requests"][i]["entry"], Expected(i, 0));
    }
    EXPECT_EQ(Snapshot(), before);
}

// The asks are 5033333, 5000000, 5299997 and 5000000, and a frame that was dropped or handed out
// does not come back. The first ask takes frame 1 and the second frame 2, so the last two find
// nothing, although frame 0 was stored with exactly the timestamp of the fourth.
TEST_F(StageInspectFramesTest, AsksByTheGivenTimestamps)
{
    WriteRequest();
    // Frame 0 is dropped for the first ask, nothing is left for the last.
    Result result = Run(std::to_string(REQUEST_ID) + " --timestamps " + std::to_string(T0 + PERIOD) + "," +
                        std::to_string(T0) + "," + std::to_string(T0 + 9 * PERIOD) + "," + std::to_string(T0));
    ASSERT_EQ(result.status, 0) << result.err;
    nlohmann::json out = nlohmann::json::parse(result.out);
    // An ask that finds no frame still has its place in the output, with a null entry, so results
    // can be matched to asks by position.
    ASSERT_EQ(out["requests"].size(), 4u);
    EXPECT_EQ(out["requests"][0]["entry"], Expected(1, 0));
    // Older than the head after a first match: the head is handed out.
    EXPECT_EQ(out["requests"][1]["entry"], Expected(2, 0));
    EXPECT_TRUE(out["requests"][2]["entry"].is_null());
    EXPECT_TRUE(out["requests"][3]["entry"].is_null());
}

TEST_F(StageInspectFramesTest, DamagedRequestsExitWithAReason)
{
    // With damageFrame -1 no frame is damaged, since no index equals it. The -3 in the last reason
    // is zlib's Z_DATA_ERROR, which fits a stream of the right length with corrupt content.
    struct Case {
        const char *name;
        int damageFrame;
        const char *removed;  // device path removed after writing
        const char *reason;
        // Whether JSON is expected on stdout despite exit status 1: a missing file stops the tool
        // before it prints, a damaged block does not.
        bool printed;
    } const cases[] = {
        {"missing record", -1, "/data/vendor/camera/ppdatas/request/1234", "no record of request 1234", false},
        {"missing data file", -1, "/data/vendor/camera/ppdatas/extra/13",
         "filePath/data/vendor/camera/ppdatas/extra/13 is not Existing.", false},
        {"damaged frame block", 1, nullptr, "uncompress failed! result is -3", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_root + "/data");
        // WriteRequest appends, and Expected indexes from 0, so the blocks of the previous case
        // have to go along with its files.
        m_frame.clear(), m_db.clear(), m_stat.clear(), m_raw.clear();
        WriteRequest(c.damageFrame);
        if (c.removed != nullptr) {
            std::filesystem::remove(m_root + c.removed);
        }
        Result result = Run(std::to_string(REQUEST_ID));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(!result.out.empty(), c.printed);
        if (c.printed) {
            nlohmann::json out = nlohmann::json::parse(result.out);
            ASSERT_EQ(out["requests"].size(), FRAMES);
            // The frame before the damage is complete. Frame 1 has no entry, and neither has frame
            // 2, though its own block was written intact.
            EXPECT_EQ(out["requests"][0]["entry"], Expected(0, 0));
            EXPECT_TRUE(out["requests"][1]["entry"].is_null());
            EXPECT_TRUE(out["requests"][2]["entry"].is_null());
        }
    }
}

// A device root without the debug switches' configuration is the common
// case: the tool says nothing of it, and its output is the JSON alone.
TEST_F(StageInspectFramesTest, NothingOnStderrWithoutTheDevicesConfiguration)
{
    WriteRequest();
    Result result = Run(std::to_string(REQUEST_ID));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

// What the shipped tools write: a request whose buffers are whole files has
// no serialized frame data, and the tool says in one line what it needs;
// stage-write --frames writes one it can parse.
TEST_F(StageInspectFramesTest, StageWriteRequestsSayWhatFramesNeedsAndFramesTakesOne)
{
    const std::string write = std::string("'") + STAGE_WRITE_BIN + "' '" + m_root + "' ";
    // The command runs through the shell, which drops the writer's stdout but leaves its stderr
    // visible in the test log. A result of 0 means that the writer ran and succeeded.
    ASSERT_EQ(std::system((write + "17 4:501:32 1:502 >/dev/null").c_str()), 0);
    Result plain = Run("17");
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(plain.out.empty()) << plain.out;
    EXPECT_NE(plain.err.find("request 17 holds no serialized frame data"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("--frames N"), std::string::npos) << plain.err;
    // One newline in the whole of stderr: the explanation and the hint at --frames share a single
    // line.
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;

    // The last number of each buffer argument is the block size expected back in every frame:
    // 4:601:32 gives a frameInfo of 32 bytes, 1:602:8 a dbInfo of 8 and 7:603:16 a statInfo of 16.
    ASSERT_EQ(std::system((write + "18 4:601:32 1:602:8 7:603:16 --frames 3 >/dev/null").c_str()), 0);
    Result framed = Run("18");
    ASSERT_EQ(framed.status, 0) << framed.err;
    EXPECT_EQ(framed.err, "");
    const nlohmann::json out = nlohmann::json::parse(framed.out);
    ASSERT_EQ(out["requests"].size(), 3u);
    for (const nlohmann::json &ask : out["requests"]) {
        EXPECT_EQ(ask["entry"]["frameInfo"]["size"], 32) << ask;
        EXPECT_EQ(ask["entry"]["dbInfo"]["size"], 8) << ask;
        EXPECT_EQ(ask["entry"]["statInfo"]["size"], 16) << ask;
    }
}

TEST_F(StageInspectFramesTest, HelpOfTheToolAndOfEachCommand)
{
    struct Case {
        const char *args;
        const char *says;
    } const cases[] = {
        {"--help", "usage:\n  stage-inspect frames"},
        {"-h", "usage:\n  stage-inspect frames"},
        {"record --help", "usage: stage-inspect record FILE"},
        {"store -h", "usage: stage-inspect store ROOT"},
        {"frames --help", "usage: stage-inspect frames ROOT REQUEST_ID"},
    };
    // Help that was asked for is a success: it goes to stdout with status 0 and leaves stderr
    // empty, both for the tool and after a command.
    for (const Case &c : cases) {
        const Result result = RunInspect(c.args);
        EXPECT_EQ(result.status, 0) << c.args << ": " << result.err;
        EXPECT_NE(result.out.find(c.says), std::string::npos) << c.args << ": " << result.out;
        EXPECT_EQ(result.err, "") << c.args;
    }
}

TEST_F(StageInspectFramesTest, UsageErrors)
{
    // Run already supplies the command and the root, so the empty string stands for a missing
    // request id. The others are an id that is no number, an option without its value, an empty
    // list item and an unknown option.
    for (const char *args : {"", "abc", "1 --timestamps", "1 --timestamps 1,,2", "1 --stamps 1"}) {
        SCOPED_TRACE(args);
        // No request is written here. A well-formed call for a missing record exits with 1, so 2
        // shows that the arguments themselves were rejected.
        EXPECT_EQ(Run(args).status, 2);
    }
}

// A link in place of the record or of a data file is refused, even when it
// names the very file it replaced: nothing is printed from it.
TEST_F(StageInspectFramesTest, SymbolicLinksAreRefused)
{
    struct Case {
        const char *name;
        const char *linked;  // device path replaced by a link to its own content
        std::string reason;
    };
    const Case cases[] = {
        {"record", "/data/vendor/camera/ppdatas/request/1234", ": a symbolic link, refused"},
        {"data file", "/data/vendor/camera/ppdatas/extra/13", "/extra/13 is a symbolic link, refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_root + "/data");
        m_frame.clear(), m_db.clear(), m_stat.clear(), m_raw.clear();
        WriteRequest();
        const std::string target = m_scratch + "/target";
        std::filesystem::remove(target);
        // The file is moved, not copied, and the link takes its place, so following the link would
        // give a complete, valid request and status 0. Only a refusal of the link itself explains
        // the status 1 expected below.
        std::filesystem::rename(m_root + c.linked, target);
        ASSERT_EQ(symlink(target.c_str(), (m_root + c.linked).c_str()), 0);
        Result result = Run(std::to_string(REQUEST_ID));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
