/*
 * Runs the POSIX environment against real entries under the test's device root and checks how the
 * process-wide default environment is swapped. The file tests first create their entries with the
 * fixture's helpers, then call the environment directly with resolved paths. A failing call is
 * expected to return -1, and a failing listing must empty its output too.
 */
#include "platform/Env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/PosixEnv.h"
#include "platform/ScopedDefaultEnv.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/NonRegularFile.h"

namespace {

using testsupport::NonRegularFile;

class EnvTest : public testsupport::DeviceTest {
protected:
    platform::PosixEnv m_posix;
};

// Real file access with a frozen clock, so the time read back tells which environment is the
// current default.
class ClockEnv : public platform::PosixEnv {
public:
    explicit ClockEnv(int64_t now) : m_now(now) {}
    int64_t NowSeconds() override { return m_now; }

private:
    const int64_t m_now;
};

TEST_F(EnvTest, ScopedDefaultsNestAndRestoreTheOneBefore)
{
    const std::shared_ptr<platform::Env> before = platform::Env::Default();
    {
        platform::ScopedDefaultEnv outer(std::make_shared<ClockEnv>(100));
        EXPECT_EQ(platform::Env::Default()->NowSeconds(), 100);
        {
            platform::ScopedDefaultEnv inner(std::make_shared<ClockEnv>(200));
            EXPECT_EQ(platform::Env::Default()->NowSeconds(), 200);
        }
        EXPECT_EQ(platform::Env::Default()->NowSeconds(), 100);
    }
    // Compares shared pointers, so the very same object has to be back.
    EXPECT_EQ(platform::Env::Default(), before);
}

TEST_F(EnvTest, RealClockIsTheCalendarTime)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = m_posix.NowSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
}

TEST_F(EnvTest, ListingHasEveryEntryButTheDotsAndFailsOnAnythingButADirectory)
{
    WriteFile("/d/a", "1");
    WriteFile("/d/.hidden", "2");
    MakeDir("/d/sub");
    std::vector<std::string> names;
    ASSERT_EQ(m_posix.ListDirectory(Path("/d"), names), 0);
    // The order of directory entries is unspecified, so the names are sorted first; the dot sorts
    // before the letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "sub"}));

    WriteFile("/file", "x");
    NonRegularFile fifo(NonRegularFile::Kind::FIFO, Path("/fifo"));
    struct Case {
        const char *name;
        std::string path;
    };
    const Case cases[] = {{"missing", Path("/missing")}, {"a regular file", Path("/file")}, {"a FIFO", Path("/fifo")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A stale entry that the failing call has to clear.
        names = {"left over"};
        // A FIFO must be refused at once, not wait for a writer.
        int32_t rc = 0;
        // rc starts at 0, so the -1 expected below can only come from the call.
        EXPECT_TRUE(testsupport::ReturnsWithoutBlocking([&] { rc = m_posix.ListDirectory(c.path, names); },
                                                        {Path("/fifo")}));
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(names.empty());
    }
}

TEST_F(EnvTest, StatLooksAtTheEntryItselfAndRemovalLeavesDirectories)
{
    WriteFile("/d/file", "12345");
    MakeDir("/d/sub");
    ASSERT_EQ(symlink("file", Path("/d/link").c_str()), 0);
    struct Case {
        const char *name;
        bool exists;
        uint64_t size;
    };
    // The link's size is the length of its target text, 4 for "file"; following it would give the
    // 5 bytes of the file. A directory counts as size 0, whatever the file system reports for it.
    const Case cases[] = {{"file", true, 5}, {"link", true, 4}, {"sub", true, 0}, {"missing", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const platform::EntryStat stat = m_posix.StatEntry(Path("/d/") + c.name);
        EXPECT_EQ(stat.exists, c.exists);
        EXPECT_EQ(stat.size, c.size);
    }

    // The directory is empty, so the refusal comes from its being a directory, not from its
    // contents.
    EXPECT_EQ(m_posix.RemoveFile(Path("/d/sub")), -1);
    EXPECT_TRUE(m_posix.StatEntry(Path("/d/sub")).exists);
    EXPECT_EQ(m_posix.RemoveFile(Path("/d/link")), 0);
    // StatEntry does not follow links, so this sees the link itself gone; the next line shows that
    // its target was left alone.
    EXPECT_FALSE(m_posix.StatEntry(Path("/d/link")).exists);
    EXPECT_TRUE(m_posix.StatEntry(Path("/d/file")).exists);
}

TEST_F(EnvTest, FileSystemStatsOfARealPathAndAFailureForAMissingOne)
{
    platform::FileSystemStats stats;
    ASSERT_EQ(m_posix.GetFileSystemStats(Root(), stats), 0);
    EXPECT_GT(stats.blockSize, 0u);
    EXPECT_GT(stats.blockCount, 0u);
    EXPECT_EQ(m_posix.GetFileSystemStats(Path("/missing"), stats), -1);
}

}  // namespace
