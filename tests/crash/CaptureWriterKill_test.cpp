// A writer killed while it stores a capture must leave no half-written file
// under a stage name: the store takes a record that is there for a whole
// capture, and a buffer that is there for a whole buffer. The kill comes
// from the file size limit, exactly when a file reaches it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "stage/StagePaths.h"
#include "stage/StoredFileReader.h"
#include "tests/support/DeviceTest.h"
#include "tools/capture-writer/CaptureWriter.h"

namespace {

class CaptureWriterKillTest : public testsupport::DeviceTest {
protected:
    // Writes the capture in a child whose files may not grow past `limit`
    // bytes; returns how the child ended.
    int WriteUnderLimit(const capturewriter::CaptureOptions &options, rlim_t limit)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit fileSize{limit, limit};
            (void)setrlimit(RLIMIT_FSIZE, &fileSize);
            capturewriter::WrittenCapture written;
            (void)capturewriter::CaptureWriter::Write(options, written);
            std::_Exit(0);
        }
        int status = 0;
        (void)waitpid(pid, &status, 0);
        return status;
    }

    // Every file in the stage directories holds a whole stored file.
    void ExpectOnlyWholeFiles()
    {
        size_t files = 0;
        for (const std::string &dir : {PP_REQUEST_PATH, PP_EXTRA_PATH}) {
            std::error_code ec;
            for (const auto &entry : std::filesystem::directory_iterator(Path(dir), ec)) {
                ++files;
                const yx::StoredFileReader file = yx::StoredFileReader::Open(entry.path().string());
                EXPECT_TRUE(file.IsValid() &&
                            file.FileLength() == yx::StoredFileReader::LENGTH_BYTES + file.PayloadLength())
                    << entry.path() << " is not whole";
            }
        }
        EXPECT_EQ(files, m_wholeFiles);
    }

    size_t m_wholeFiles = 0;
};

capturewriter::CaptureOptions Options(uint32_t frames, uint32_t extraSize)
{
    capturewriter::CaptureOptions options;
    options.requestId = 7;
    options.frameCount = frames;
    options.width = 64;
    options.height = 48;
    options.format = ImageEnhance::IpsPixelFormat::GREY8;
    options.extraKinds = {1};
    options.extraSize = extraSize;
    return options;
}

TEST_F(CaptureWriterKillTest, KilledWhileWritingTheRecordLeavesNoRecord)
{
    // The 24-byte buffer file is written whole; the record, longer than
    // 40 bytes, is cut at 40.
    const int status = WriteUnderLimit(Options(0, 16), 40);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(Path(capturewriter::CaptureWriter::RecordPath(7))));
    m_wholeFiles = 1;
    ExpectOnlyWholeFiles();
}

TEST_F(CaptureWriterKillTest, KilledWhileWritingAFrameLeavesNoFrame)
{
    // The first frame (3 KiB) is cut at 1 KiB, after the 24-byte buffer.
    const int status = WriteUnderLimit(Options(2, 16), 1024);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(Path(capturewriter::CaptureWriter::ExtraPath(7002))));
    EXPECT_FALSE(std::filesystem::exists(Path(capturewriter::CaptureWriter::RecordPath(7))));
    m_wholeFiles = 1;
    ExpectOnlyWholeFiles();
}

// A capture written again over stored files is refused with the taken
// path: the stored capture stays exactly as it was, and the second write
// leaves nothing of its own.
TEST_F(CaptureWriterKillTest, WritingOverAStoredCaptureIsRefusedAndLeavesItWhole)
{
    capturewriter::CaptureOptions options = Options(2, 16);
    capturewriter::WrittenCapture written;
    ASSERT_EQ(capturewriter::CaptureWriter::Write(options, written), 0);
    capturewriter::CaptureOptions again = options;
    again.seed = 9;
    capturewriter::WrittenCapture refused;
    EXPECT_EQ(capturewriter::CaptureWriter::Write(again, refused), -1);
    EXPECT_NE(refused.error.find(Path(capturewriter::CaptureWriter::ExtraPath(written.extraIds[1])) + " exists"),
              std::string::npos)
        << refused.error;
    const yx::StoredFileReader frame =
        yx::StoredFileReader::Open(Path(capturewriter::CaptureWriter::ExtraPath(written.frameIds[0])));
    std::vector<uint8_t> payload;
    ASSERT_TRUE(frame.ReadPayload(payload));
    const std::vector<uint8_t> stored = ImageEnhance::IpsFrameFormat::Write(
        options.format, options.width, options.height, capturewriter::CaptureWriter::FramePixels(options, 0));
    EXPECT_EQ(payload, stored);
    m_wholeFiles = 4;
    ExpectOnlyWholeFiles();
}

}  // namespace
