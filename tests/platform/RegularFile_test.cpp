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

}  // namespace
