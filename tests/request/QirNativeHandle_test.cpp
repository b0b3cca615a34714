/*
 * Checks that a QirNativeHandle holds a descriptor of its own: it duplicates the one passed in or
 * opens a path, hands it out through GetFd and closes it when destroyed. Either constructor
 * answers a failure with a descriptor of -1 and an error line in the log.
 */
#include "image_enhance/QirNativeHandle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/DeviceTest.h"

namespace {

class QirNativeHandleTest : public testsupport::DeviceTest {};

TEST_F(QirNativeHandleTest, DuplicatesTheDescriptorAndClosesItsOwn)
{
    WriteFile("/data/handle", "abc");
    int fd = open(Path("/data/handle").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int duplicate = -1;
    {
        QirNativeHandle handle(fd);
        duplicate = handle.GetFd();
        ASSERT_GE(duplicate, 0);
        EXPECT_NE(duplicate, fd);
        char byte = 0;
        // Offset 1 of "abc" is 'b', so the duplicate refers to the same open file.
        EXPECT_EQ(pread(duplicate, &byte, 1, 1), 1);
        EXPECT_EQ(byte, 'b');
    }
    // The handle's copy is closed; the caller's stays open.
    EXPECT_EQ(fcntl(duplicate, F_GETFD), -1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

TEST_F(QirNativeHandleTest, RefusedDescriptors)
{
    QirNativeHandle negative(-1);
    EXPECT_EQ(negative.GetFd(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "toBeDuppedFd < 0 is true!"));

    int fd = open(Path("").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The number is not negative but no longer open, so the refusal has to come from the failed
    // duplication and not from the check of the argument.
    close(fd);
    QirNativeHandle closed(fd);
    EXPECT_EQ(closed.GetFd(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "fd < 0 is true!"));
}

TEST_F(QirNativeHandleTest, OpensAPathWithOwnerOnlyPermission)
{
    const std::string path = Path("/created");
    {
        QirNativeHandle handle(path, O_CREAT | O_WRONLY);
        ASSERT_GE(handle.GetFd(), 0);
        EXPECT_EQ(write(handle.GetFd(), "x", 1), 1);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask covers all group and other bits, and none of them may be set on a file the handle
    // creates.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    const std::string missing = Path("/no/such/dir/file");
    QirNativeHandle failed(missing, O_RDONLY);
    EXPECT_EQ(failed.GetFd(), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "fd -1, file path:" + missing + ", errno:2"));
}

TEST_F(QirNativeHandleTest, FixedAnswers)
{
    // The answers below hold even for a handle without a descriptor.
    QirNativeHandle handle(-1);
    EXPECT_EQ(handle.CreateHandle4Fd(), 0);
    EXPECT_EQ(handle.UpdataSize(100), 0);
    handle.Dump();
    EXPECT_EQ(handle.GetSizePos(), 0u);
    EXPECT_EQ(handle.GetMagicNumPos(), 0u);
    EXPECT_TRUE(handle.CheckValid());
}

}  // namespace
