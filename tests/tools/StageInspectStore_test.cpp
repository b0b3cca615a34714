// Runs `stage-inspect store` on a device root holding stored capture requests.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "stage/StagePaths.h"
#include "tests/support/NonRegularFile.h"
#include "tests/support/StageFiles.h"
#include "tests/tools/ToolTest.h"

namespace {

using tooltest::Result;

class StageInspectStoreTest : public tooltest::ToolTest {
protected:
    tooltest::Result Run(const std::string &args) const { return RunInspect(args); }

    // Every file under the root with its content, to show nothing changed.
    std::string Snapshot() const
    {
        std::string all;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(m_root)) {
            all += entry.path().string() + "=" + (entry.is_regular_file() ? Slurp(entry.path().string()) : "") + ";";
        }
        return all;
    }
};

TEST_F(StageInspectStoreTest, ListsRequestsWithTheirExtraBuffers)
{
    Write(PP_REQUEST_PATH + "17", testsupport::CaptureRecordFile({{1, 171}}, "v2"));
    Write(PP_REQUEST_PATH + "5", testsupport::CaptureRecordFile({{4, 51}, {1, 52}}, "v1"));
    Write(PP_REQUEST_PATH + "notes.txt", "stray");
    Write(PP_EXTRA_PATH + "51", testsupport::StoredFile("0123456789"));
    Write(PP_EXTRA_PATH + "171", testsupport::StoredFile("abc"));
    const std::string before = Snapshot();

    Result result = Run("store '" + m_root + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string record5 = std::to_string(std::filesystem::file_size(m_root + PP_REQUEST_PATH + "5"));
    const std::string record17 = std::to_string(std::filesystem::file_size(m_root + PP_REQUEST_PATH + "17"));
    const std::string expected = "{\"root\":\"" + m_root + "\",\"requestPath\":\"" + PP_REQUEST_PATH +
                                 "\",\"extraPath\":\"" + PP_EXTRA_PATH +
                                 "\",\"requests\":["
                                 "{\"requestId\":5,\"path\":\"" +
                                 PP_REQUEST_PATH + "5\",\"size\":" + record5 +
                                 ",\"m_version\":\"v1\",\"m_reqType\":1,\"extraBuffers\":["
                                 "{\"type\":4,\"bufferId\":51,\"path\":\"" +
                                 PP_EXTRA_PATH +
                                 "51\",\"exists\":true,\"size\":18},"
                                 "{\"type\":1,\"bufferId\":52,\"path\":\"" +
                                 PP_EXTRA_PATH +
                                 "52\",\"exists\":false,\"size\":0}]},"
                                 "{\"requestId\":17,\"path\":\"" +
                                 PP_REQUEST_PATH + "17\",\"size\":" + record17 +
                                 ",\"m_version\":\"v2\",\"m_reqType\":1,\"extraBuffers\":["
                                 "{\"type\":1,\"bufferId\":171,\"path\":\"" +
                                 PP_EXTRA_PATH +
                                 "171\",\"exists\":true,\"size\":11}]}"
                                 "],\"strayNames\":[\"notes.txt\"]}\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(StageInspectStoreTest, DamagedRecordIsReportedAndTheOthersStillListed)
{
    Write(PP_REQUEST_PATH + "3", testsupport::StoredFileWithLength(8, ""));
    Write(PP_REQUEST_PATH + "4", testsupport::StoredFile("short"));
    Write(PP_REQUEST_PATH + "9", testsupport::CaptureRecordFile({}, "v"));
    const std::string before = Snapshot();

    Result result = Run("store '" + m_root + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("stage-inspect: request 3: stored length 8 is not smaller than the file length 8"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("stage-inspect: request 4: "), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("{\"requestId\":3,"), std::string::npos);
    EXPECT_NE(result.out.find("\"damaged\":"), std::string::npos);
    EXPECT_NE(result.out.find("{\"requestId\":9,"), std::string::npos);
    EXPECT_NE(result.out.find("\"m_version\":\"v\""), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(StageInspectStoreTest, EmptyStoreMissingRootAndUsage)
{
    std::filesystem::create_directories(m_root + PP_REQUEST_PATH);
    Result empty = Run("store '" + m_root + "'");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "");
    EXPECT_NE(empty.out.find("\"requests\":[],\"strayNames\":[]"), std::string::npos) << empty.out;

    Result missing = Run("store '" + m_root + "/absent'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "stage-inspect: " + m_root + "/absent does not exist\n");

    Write("/file", "x");
    Result file = Run("store '" + m_root + "/file'");
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "stage-inspect: " + m_root + "/file is not a directory\n");

    EXPECT_EQ(Run("store").status, 2);
}

// A wrong path once printed an empty store and exited 0.
TEST_F(StageInspectStoreTest, RootWithoutTheCaptureRequestDirectoryIsSaidSo)
{
    std::filesystem::create_directories(m_root + "/data/vendor/camera");
    Result result = Run("store '" + m_root + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "stage-inspect: " + m_root + " has no capture request directory " + PP_REQUEST_PATH + "\n");
    EXPECT_NE(result.out.find("\"requests\":[]"), std::string::npos) << result.out;
}

// A pipe named like a request once blocked the tool for ever. Each kind is
// listed as damaged, the other requests still listed.
TEST_F(StageInspectStoreTest, StageFileThatIsNotARegularFileIsListedAsDamaged)
{
    Write(PP_REQUEST_PATH + "9", testsupport::CaptureRecordFile({{1, 91}}, "v"));
    std::vector<std::unique_ptr<testsupport::NonRegularFile>> specials;
    int id = 5;
    for (testsupport::NonRegularFile::Kind kind : testsupport::NonRegularKinds()) {
        specials.push_back(
            std::make_unique<testsupport::NonRegularFile>(kind, m_root + PP_REQUEST_PATH + std::to_string(id++)));
    }
    // An extra buffer that is a pipe is only measured, never opened.
    testsupport::NonRegularFile extraPipe(testsupport::NonRegularFile::Kind::FIFO, m_root + PP_EXTRA_PATH + "91");
    Result result = Run("store '" + m_root + "'");
    EXPECT_EQ(result.status, 1);
    for (int refused = 5; refused < id; ++refused) {
        EXPECT_NE(result.err.find("stage-inspect: request " + std::to_string(refused) + ": not a regular file\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find("{\"requestId\":" + std::to_string(refused) + ","), std::string::npos);
    }
    EXPECT_NE(result.out.find("\"bufferId\":91,\"path\":\"" + PP_EXTRA_PATH + "91\",\"exists\":false"),
              std::string::npos)
        << result.out;
}

// The README's way to get something to look at: stage-write stores a
// request that stage-inspect then lists.
TEST_F(StageInspectStoreTest, StageWriteMakesAStoreToInspect)
{
    const std::string write = std::string("'") + STAGE_WRITE_BIN + "' '" + m_root + "' 17 4:501:32 1:502 >/dev/null";
    ASSERT_EQ(std::system(write.c_str()), 0);
    Result result = Run("store '" + m_root + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("{\"type\":4,\"bufferId\":501,\"path\":\"" + PP_EXTRA_PATH +
                              "501\",\"exists\":true,\"size\":40}"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"bufferId\":502,"), std::string::npos) << result.out;
    const std::string usage = std::string("'") + STAGE_WRITE_BIN + "' '" + m_root + "' x 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(usage.c_str())), 2);
}

// A link in place of a record or an extra buffer is refused and said so,
// even when it names a good file outside the root; the others are still
// listed and the targets left alone.
TEST_F(StageInspectStoreTest, SymbolicLinksAreListedAsRefused)
{
    Write(PP_REQUEST_PATH + "9", testsupport::CaptureRecordFile({{1, 91}, {4, 92}}, "v"));
    Write(PP_EXTRA_PATH + "92", testsupport::StoredFile("frame"));
    const std::string record = m_scratch + "/record";
    const std::string extra = m_scratch + "/extra";
    {
        std::ofstream(record, std::ios::binary) << testsupport::CaptureRecordFile({{1, 61}}, "v");
        std::ofstream(extra, std::ios::binary) << testsupport::StoredFile("outside");
    }
    ASSERT_EQ(symlink(record.c_str(), (m_root + PP_REQUEST_PATH + "6").c_str()), 0);
    ASSERT_EQ(symlink(extra.c_str(), (m_root + PP_EXTRA_PATH + "91").c_str()), 0);
    const std::string recordBytes = Slurp(record);
    const std::string extraBytes = Slurp(extra);

    Result result = Run("store '" + m_root + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "stage-inspect: request 6: a symbolic link, refused\n"
              "stage-inspect: extra buffer " +
                  PP_EXTRA_PATH + "91: a symbolic link, refused\n");
    // A link is measured as itself: the text of its target.
    EXPECT_NE(result.out.find("{\"requestId\":6,\"path\":\"" + PP_REQUEST_PATH + "6\",\"size\":" +
                              std::to_string(record.size()) + ",\"damaged\":\"a symbolic link, refused\"}"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"bufferId\":91,\"path\":\"" + PP_EXTRA_PATH + "91\",\"exists\":true,\"size\":" +
                              std::to_string(extra.size()) + ",\"damaged\":\"a symbolic link, refused\"}"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"bufferId\":92,\"path\":\"" + PP_EXTRA_PATH + "92\",\"exists\":true,\"size\":13}"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Slurp(record), recordBytes);
    EXPECT_EQ(Slurp(extra), extraBytes);
}

}  // namespace
