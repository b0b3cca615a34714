#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/RegularFile.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::RegularFile;

class RegularFileTest : public testsupport::DeviceTest {};

TEST_F(RegularFileTest, ReadsARegularFile)
{
    WriteFile("/f", "abcdef");
    RegularFile file = RegularFile::Open(Path("/f"));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 6u);
    char buf[3] = {};
    EXPECT_TRUE(file.ReadAt(2, buf, 3));
    EXPECT_EQ(std::string(buf, 3), "cde");
    EXPECT_FALSE(file.ReadAt(4, buf, 3));  // short read
    std::FILE *fp = file.ReleaseToStream();
    ASSERT_NE(fp, nullptr);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(std::fgetc(fp), 'a');
    std::fclose(fp);
}

// A FIFO without a writer would block a plain open for ever.
TEST_F(RegularFileTest, RefusesWhatIsNotARegularFileWithoutBlocking)
{
    ASSERT_EQ(mkfifo(Path("/fifo").c_str(), 0600), 0);
    MakeDir("/dir");
    std::string sockPath = Path("/sock");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
    sockPath.copy(addr.sun_path, sockPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

    testsupport::LogCapture logs;
    for (const char *name : {"/fifo", "/dir"}) {
        RegularFile file = RegularFile::Open(Path(name));
        EXPECT_FALSE(file.IsOpen()) << name;
        EXPECT_TRUE(logs.Has(platform::LOG_ERROR, Path(name) + " is not a regular file, refused")) << name;
    }
    // A socket cannot even be opened; it is refused all the same.
    EXPECT_FALSE(RegularFile::Open(sockPath).IsOpen());
    EXPECT_TRUE(logs.Has(platform::LOG_ERROR, sockPath + " is not a regular file, refused"));
    close(sock);
    // /dev/null is a device node.
    EXPECT_FALSE(RegularFile::Open("/dev/null").IsOpen());
    EXPECT_FALSE(RegularFile::Open(Path("/missing")).IsOpen());
}

// A link in the last component is refused, whatever it points at, and
// nothing is read from, written to or made at its target; only a caller
// that trusts the path follows it.
TEST_F(RegularFileTest, RefusesASymbolicLinkUnlessToldToFollowIt)
{
    WriteFile("/target", "outside");
    MakeDir("/dir");
    struct Case {
        const char *link;
        const char *target;
    };
    const Case cases[] = {
        {"/to-file", "/target"},
        {"/to-dir", "/dir"},
        {"/dangling", "/made-through-the-link"},
    };
    testsupport::LogCapture logs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_EQ(symlink(Path(c.target).c_str(), Path(c.link).c_str()), 0);
        const std::string refused = Path(c.link) + " is a symbolic link, refused";
        EXPECT_FALSE(RegularFile::Open(Path(c.link)).IsOpen());
        EXPECT_EQ(logs.Count(platform::LOG_ERROR, refused), 1u);
        EXPECT_FALSE(RegularFile::OpenAppend(Path(c.link)).IsOpen());
        EXPECT_EQ(logs.Count(platform::LOG_ERROR, refused), 2u);
    }
    EXPECT_EQ(ReadFile("/target"), "outside");
    struct stat st {};
    EXPECT_NE(lstat(Path("/made-through-the-link").c_str(), &st), 0);

    RegularFile followed = RegularFile::Open(Path("/to-file"), RegularFile::Links::FOLLOW);
    ASSERT_TRUE(followed.IsOpen());
    EXPECT_EQ(followed.Size(), 7u);
}

// The append open makes a missing file and writes after what a file holds.
TEST_F(RegularFileTest, OpenAppendMakesOrExtendsARegularFile)
{
    struct Case {
        const char *name;
        const char *before;  // null: no file
        const char *after;
    };
    const Case cases[] = {{"/new", nullptr, "line"}, {"/old", "old ", "old line"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before != nullptr) {
            WriteFile(c.name, c.before);
        }
        std::FILE *fp = RegularFile::OpenAppend(Path(c.name)).ReleaseToStream("a+");
        ASSERT_NE(fp, nullptr);
        EXPECT_GE(std::fputs("line", fp), 0);
        std::fclose(fp);
        EXPECT_EQ(ReadFile(c.name), c.after);
    }
}

}  // namespace
