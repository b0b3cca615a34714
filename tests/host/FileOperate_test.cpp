#include "host/FileOperate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/DeviceTest.h"

namespace {

const std::string DIR_PATH = "/data/vendor/camera/ppdatas/request/";
const std::string FILE_PATH = DIR_PATH + "17";

class FileOperateTest : public testsupport::DeviceTest {
protected:
    void TearDown() override {
        FileOperate::GetInstance().FailNextRemovals(0);
        DeviceTest::TearDown();
    }

    bool OnDisk(const std::string &devicePath) const { return std::filesystem::exists(Path(devicePath)); }
};

TEST_F(FileOperateTest, ResolvesDevicePathsUnderTheDeviceRoot) {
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

TEST_F(FileOperateTest, RemoveFileReportsWhetherTheFileWentAway) {
    FileOperate &files = FileOperate::GetInstance();
    WriteFile(FILE_PATH, "x");
    EXPECT_EQ(files.RemoveFile(FILE_PATH), 0);
    EXPECT_FALSE(OnDisk(FILE_PATH));

    EXPECT_NE(files.RemoveFile(FILE_PATH), 0);  // already gone
    EXPECT_NE(files.RemoveFile(DIR_PATH), 0);   // directories are not files
    EXPECT_TRUE(OnDisk(DIR_PATH));
}

TEST_F(FileOperateTest, InjectedRemovalFailuresLeaveTheFileAndRunOut) {
    FileOperate &files = FileOperate::GetInstance();
    WriteFile(FILE_PATH, "x");
    files.FailNextRemovals(2);
    EXPECT_NE(files.RemoveFile(FILE_PATH), 0);
    EXPECT_NE(files.RemoveFile(FILE_PATH), 0);
    EXPECT_TRUE(OnDisk(FILE_PATH));
    EXPECT_EQ(files.RemoveFile(FILE_PATH), 0);
    EXPECT_FALSE(OnDisk(FILE_PATH));
}

}  // namespace
