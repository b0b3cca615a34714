#include "stage/FrameBlockReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stage/StoredFileWriter.h"
#include "tests/support/DeviceTest.h"

namespace {

using yx::FrameBlockReader;

constexpr uint64_t OFFSET = 5;

struct FileCloser {
    void operator()(FILE *fp) const { (void)std::fclose(fp); }
};

class FrameBlockReaderTest : public testsupport::DeviceTest {
protected:
    // A data file with `OFFSET` bytes before the block, extended with a hole
    // to `fileSize` bytes when that is larger.
    std::unique_ptr<FILE, FileCloser> Open(const std::string &bytes, uint64_t fileSize = 0)
    {
        WriteFile("/data", std::string(OFFSET, 'x') + bytes);
        if (fileSize > OFFSET + bytes.size()) {
            std::filesystem::resize_file(Path("/data"), fileSize);
        }
        return std::unique_ptr<FILE, FileCloser>(std::fopen(Path("/data").c_str(), "rb"));
    }
};

// Every length a damaged or truncated file can hold is refused with its
// line before a caller allocates for it; what fits is handed out whole.
TEST_F(FrameBlockReaderTest, LengthIsCheckedBeforeAnythingIsAllocated)
{
    const uint64_t overFourGib = (uint64_t{1} << 32) + 1;
    struct Case {
        const char *name;
        std::string bytes;
        uint64_t fileSize;
        uint32_t length;
        std::string line;
    } const cases[] = {
        {"valid", yx::StoredFileWriter::Encode("block"), 0, 5, ""},
        {"bytes after the block", yx::StoredFileWriter::EncodeWithLength(2, "block"), 0, 2, ""},
        {"file ends in the field", std::string(7, '\x01'), 0, 0, "fread size=7, realSize=8"},
        {"length 0", yx::StoredFileWriter::EncodeWithLength(0, "block"), 0, 0, "invalid extra size: 0"},
        {"length beyond the file", yx::StoredFileWriter::EncodeWithLength(6, "block"), 0, 0,
         "invalid extra size: 6, file holds 5 bytes after offset 5"},
        {"length 2^60", yx::StoredFileWriter::EncodeWithLength(uint64_t{1} << 60, "block"), 0, 0,
         "invalid extra size: 1152921504606846976, file holds 5 bytes after offset 5"},
        {"4 GiB - 1 in the file", yx::StoredFileWriter::EncodeWithLength(UINT32_MAX, ""), OFFSET + 8 + UINT32_MAX,
         UINT32_MAX, ""},
        {"over 4 GiB in the file", yx::StoredFileWriter::EncodeWithLength(overFourGib, ""), OFFSET + 8 + overFourGib,
         0, "invalid extra size: 4294967297, more than a buffer holds (4294967295 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        auto fp = Open(c.bytes, c.fileSize);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(FrameBlockReader::ReadLength(fp.get(), OFFSET, platform::LOG_INFO), c.length);
        if (c.line.empty()) {
            EXPECT_TRUE(m_log.Messages(platform::LOG_ERROR).empty());
        } else {
            EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, c.line)) << testing::PrintToString(m_log.Messages());
        }
        if (c.length != 0 && c.length < 100) {
            std::string block(c.length, '\0');
            ASSERT_TRUE(FrameBlockReader::ReadBlock(fp.get(), &block[0], c.length));
            EXPECT_EQ(block, std::string("block").substr(0, c.length));
        }
    }
}

TEST_F(FrameBlockReaderTest, LengthIsLoggedAtTheCallersLevelAndAShortReadIsRefused)
{
    auto fp = Open(yx::StoredFileWriter::Encode("block"));
    ASSERT_NE(fp, nullptr);
    // Unbuffered, so that the block is read after the file shrinks.
    ASSERT_EQ(setvbuf(fp.get(), nullptr, _IONBF, 0), 0);
    ASSERT_EQ(FrameBlockReader::ReadLength(fp.get(), OFFSET, platform::LOG_DEBUG), 5u);
    EXPECT_TRUE(m_log.Has(platform::LOG_DEBUG, "extra size: 5"));
    // The file shrank after its length was checked.
    std::filesystem::resize_file(Path("/data"), OFFSET + 8 + 3);
    std::vector<char> block(5);
    EXPECT_FALSE(FrameBlockReader::ReadBlock(fp.get(), block.data(), 5));
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "fread size=3, realSize=5"));
}

}  // namespace
