#include "host/FileOperate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DeviceTest.h"
#include "tests/support/ThreadRefusal.h"

namespace {

const std::string DIR_PATH = "/data/vendor/camera/ppdatas/request/";
const std::string FILE_PATH = DIR_PATH + "17";
const std::string EXTRA_DIR = "/data/vendor/camera/ppdatas/extra/";

class FileOperateTest : public testsupport::DeviceTest {
protected:
    bool OnDisk(const std::string &devicePath) const { return std::filesystem::exists(Path(devicePath)); }

    // Enough files for a directory measurement to share out over threads;
    // their sizes by name.
    std::map<std::string, uint64_t> WriteManyFiles(const std::string &dir) const
    {
        std::map<std::string, uint64_t> sizes;
        for (int i = 0; i < 1500; ++i) {
            const std::string name = std::to_string(1000 + i);
            WriteFile(dir + name, std::string(static_cast<size_t>(i % 50), 'x'));
            sizes[name] = static_cast<uint64_t>(i % 50);
        }
        return sizes;
    }
};

TEST_F(FileOperateTest, ResolvesDevicePathsUnderTheDeviceRoot)
{
    FileOperate &files = FileOperate::GetInstance();
    EXPECT_FALSE(files.FileExists(FILE_PATH));
    EXPECT_EQ(files.GetFileSize(FILE_PATH), 0u);

    WriteFile(FILE_PATH, "12345");
    EXPECT_TRUE(files.FileExists(FILE_PATH));
    EXPECT_EQ(files.GetFileSize(FILE_PATH), 5u);

    // A directory exists but holds no bytes of a stored file.
    EXPECT_TRUE(files.FileExists(DIR_PATH));
    EXPECT_EQ(files.GetFileSize(DIR_PATH), 0u);
}

TEST_F(FileOperateTest, RemoveFileReportsWhetherTheFileWentAway)
{
    FileOperate &files = FileOperate::GetInstance();
    WriteFile(FILE_PATH, "x");
    EXPECT_EQ(files.RemoveFile(FILE_PATH), 0);
    EXPECT_FALSE(OnDisk(FILE_PATH));

    EXPECT_NE(files.RemoveFile(FILE_PATH), 0);  // already gone
    EXPECT_NE(files.RemoveFile(DIR_PATH), 0);   // directories are not files
    EXPECT_TRUE(OnDisk(DIR_PATH));
}

TEST_F(FileOperateTest, InjectedRemovalFailuresLeaveTheFileAndRunOut)
{
    FileOperate &files = FileOperate::GetInstance();
    WriteFile(FILE_PATH, "x");
    Faults().FailNextRemovals(2);
    EXPECT_NE(files.RemoveFile(FILE_PATH), 0);
    EXPECT_NE(files.RemoveFile(FILE_PATH), 0);
    EXPECT_TRUE(OnDisk(FILE_PATH));
    EXPECT_EQ(files.RemoveFile(FILE_PATH), 0);
    EXPECT_FALSE(OnDisk(FILE_PATH));
}

// A batch large enough to be shared out over threads gives, for every name,
// what FileExists and GetFileSize say about it; small batches and a missing
// directory too.
TEST_F(FileOperateTest, BatchedStatsMatchTheSingleFileAnswers)
{
    FileOperate &files = FileOperate::GetInstance();
    const std::string dir = "/data/vendor/camera/ppdatas/extra/";
    std::vector<std::string> names;
    for (int i = 0; i < 1500; ++i) {
        std::string name = std::to_string(1000 + i);
        names.push_back(name);
        if (i % 7 != 0) {  // every seventh file is missing
            WriteFile(dir + name, std::string(static_cast<size_t>(i % 50), 'x'));
        }
    }
    names.push_back(".");
    MakeDir(dir + "sub");
    names.push_back("sub");
    for (size_t count : {names.size(), size_t{3}}) {
        std::vector<std::string> batch(names.begin(), names.begin() + static_cast<long>(count));
        std::vector<FileOperate::FileStat> stats;
        files.GetFileStats(dir, batch, stats);
        ASSERT_EQ(stats.size(), batch.size());
        for (size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(stats[i].exists, files.FileExists(dir + batch[i])) << batch[i];
            EXPECT_EQ(stats[i].size, files.GetFileSize(dir + batch[i])) << batch[i];
        }
    }
    std::vector<FileOperate::FileStat> missing;
    files.GetFileStats("/data/vendor/camera/nowhere/", {"1", "2"}, missing);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_FALSE(missing[0].exists);
    EXPECT_EQ(missing[1].size, 0u);
}

// A listed directory gives every entry once, "." and ".." left out, each
// with the answer FileExists and GetFileSize give; a directory that cannot
// be listed fails with empty lists. Large enough to be shared over threads.
TEST_F(FileOperateTest, DirectoryStatsListAndMeasureEveryEntry)
{
    FileOperate &files = FileOperate::GetInstance();
    std::map<std::string, uint64_t> expected = WriteManyFiles(EXTRA_DIR);
    const std::string &dir = EXTRA_DIR;
    MakeDir(dir + "sub");
    expected["sub"] = 0;

    std::vector<std::string> names;
    std::vector<FileOperate::FileStat> stats;
    ASSERT_EQ(files.GetDirectoryStats(dir, names, stats), 0);
    ASSERT_EQ(names.size(), stats.size());
    std::map<std::string, uint64_t> listed;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(stats[i].exists) << names[i];
        EXPECT_EQ(stats[i].size, files.GetFileSize(dir + names[i])) << names[i];
        EXPECT_TRUE(listed.emplace(names[i], stats[i].size).second) << names[i];
    }
    EXPECT_EQ(listed, expected);

    EXPECT_EQ(files.GetDirectoryStats("/data/vendor/camera/nowhere/", names, stats), -1);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(stats.empty());
    WriteFile("/data/vendor/camera/plain", "x");
    EXPECT_EQ(files.GetDirectoryStats("/data/vendor/camera/plain/", names, stats), -1);
}

// A symbolic link is looked at as itself, whatever it points at: it exists,
// its size is that of its own entry (the text of its target), the batched
// and listed lookups say the same, and its removal leaves the target.
TEST_F(FileOperateTest, LinksAreLookedAtNeverFollowed)
{
    FileOperate &files = FileOperate::GetInstance();
    const std::string dir = "/data/vendor/camera/ppdatas/extra/";
    WriteFile("/outside/big", std::string(1000, 'b'));
    MakeDir("/outside/dir");
    MakeDir(dir);
    struct Case {
        const char *name;
        std::string target;
    };
    const Case cases[] = {
        {"1", Path("/outside/big")},
        {"2", Path("/outside/dir")},
        {"3", Path("/outside/missing")},
    };
    std::vector<std::string> names;
    for (const Case &c : cases) {
        ASSERT_EQ(symlink(c.target.c_str(), Path(dir + c.name).c_str()), 0) << c.name;
        names.push_back(c.name);
    }
    std::vector<FileOperate::FileStat> batch;
    files.GetFileStats(dir, names, batch);
    std::vector<std::string> listedNames;
    std::vector<FileOperate::FileStat> listed;
    ASSERT_EQ(files.GetDirectoryStats(dir, listedNames, listed), 0);
    ASSERT_EQ(listed.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const uint64_t own = cases[i].target.size();
        EXPECT_TRUE(files.FileExists(dir + names[i]));
        EXPECT_EQ(files.GetFileSize(dir + names[i]), own);
        EXPECT_TRUE(batch[i].exists);
        EXPECT_EQ(batch[i].size, own);
        const size_t at = static_cast<size_t>(
            std::find(listedNames.begin(), listedNames.end(), names[i]) - listedNames.begin());
        ASSERT_LT(at, listed.size());
        EXPECT_EQ(listed[at].size, own);
        EXPECT_EQ(files.RemoveFile(dir + names[i]), 0);
        EXPECT_FALSE(std::filesystem::is_symlink(Path(dir + names[i])));
    }
    EXPECT_EQ(ReadFile("/outside/big"), std::string(1000, 'b'));
    EXPECT_TRUE(std::filesystem::is_directory(Path("/outside/dir")));
}

// The helper threads come from the thread seam; when the system gives none,
// the caller measures their shares itself and the answer is the same.
TEST_F(FileOperateTest, DirectoryStatsWithoutHelperThreadsStillMeasureEveryEntry)
{
    FileOperate &files = FileOperate::GetInstance();
    std::map<std::string, uint64_t> expected = WriteManyFiles(EXTRA_DIR);
    const std::string &dir = EXTRA_DIR;
    std::vector<std::string> names;
    std::vector<FileOperate::FileStat> stats;
    {
        testsupport::ThreadRefusal refusal(FileOperate::MEASURE_THREAD);
        ASSERT_EQ(files.GetDirectoryStats(dir, names, stats), 0);
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(refusal.Refused(), 0u) << "no helper thread was asked for through the seam";
        }
    }
    ASSERT_EQ(names.size(), stats.size());
    std::map<std::string, uint64_t> listed;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(stats[i].exists) << names[i];
        listed.emplace(names[i], stats[i].size);
    }
    EXPECT_EQ(listed, expected);
}

}  // namespace
