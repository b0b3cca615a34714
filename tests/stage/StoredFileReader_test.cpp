#include "stage/StoredFileReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "stage/StoredFileWriter.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/NonRegularFile.h"

namespace {

using yx::StoredFileReader;
using yx::StoredFileWriter;
using Status = StoredFileReader::Status;

class StoredFileReaderTest : public testsupport::DeviceTest {};

std::string Pattern(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 23);
    }
    return text;
}

// The writer's files read back byte for byte, whatever part of the payload
// comes with the length field's read and whatever is read after it.
TEST_F(StoredFileReaderTest, ReadsBackWhatTheWriterWrote)
{
    for (size_t length : {1u, 12u, 4087u, 4088u, 4089u, 10000u}) {
        for (size_t tail : {0u, 5u}) {
            SCOPED_TRACE(std::to_string(length) + " + " + std::to_string(tail));
            const std::string payload = Pattern(length);
            WriteFile("/f", StoredFileWriter::Encode(payload) + std::string(tail, 'T'));
            const StoredFileReader reader = StoredFileReader::Open(Path("/f"));
            ASSERT_TRUE(reader.IsValid()) << reader.Reason();
            EXPECT_EQ(reader.PayloadLength(), length);
            EXPECT_EQ(reader.FileLength(), 8 + length + tail);
            std::vector<uint8_t> read;
            ASSERT_TRUE(reader.ReadPayload(read));
            EXPECT_EQ(std::string(read.begin(), read.end()), payload);
            EXPECT_EQ(reader.Reason(), "");
        }
    }
}

// Stored files as the host writes them, spelled out byte by byte: the length
// field is little-endian. The writer must produce these bytes and the reader
// must take them, so the two cannot drift together away from the host's files.
TEST_F(StoredFileReaderTest, LengthFieldIsLittleEndian)
{
    const std::string hundreds(0x0102, 'h');
    struct Case {
        const char *what;
        std::string bytes;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"N = 3", std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8) + "abc", "abc"},
        {"N = 0x0102 over two bytes", std::string("\x02\x01\x00\x00\x00\x00\x00\x00", 8) + hundreds, hundreds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StoredFileWriter::Encode(c.payload), c.bytes);
        WriteFile("/f", c.bytes);
        const StoredFileReader reader = StoredFileReader::Open(Path("/f"));
        ASSERT_TRUE(reader.IsValid()) << reader.Reason();
        EXPECT_EQ(reader.PayloadLength(), c.payload.size());
        std::vector<uint8_t> read;
        ASSERT_TRUE(reader.ReadPayload(read));
        EXPECT_EQ(std::string(read.begin(), read.end()), c.payload);
    }
    // High byte first, 3 reads as 3 * 2^56.
    WriteFile("/f", std::string("\x00\x00\x00\x00\x00\x00\x00\x03", 8) + "abc");
    const StoredFileReader reader = StoredFileReader::Open(Path("/f"));
    EXPECT_EQ(reader.GetStatus(), Status::LENGTH_NOT_BELOW_FILE);
    EXPECT_EQ(reader.PayloadLength(), 3ULL << 56);
}

TEST_F(StoredFileReaderTest, EveryLengthIsCheckedAgainstTheFileSize)
{
    struct Case {
        const char *what;
        std::string bytes;
        Status status;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"empty", "", Status::EMPTY, "empty file"},
        {"short length", std::string("\x05\x00\x00", 3), Status::SHORT_LENGTH,
         "file of 3 bytes is shorter than its 8-byte length"},
        {"N = 0", StoredFileWriter::EncodeWithLength(0, "abc"), Status::ZERO_LENGTH, "stored length is 0"},
        {"8 bytes with N = 8", StoredFileWriter::EncodeWithLength(8, ""), Status::LENGTH_NOT_BELOW_FILE,
         "stored length 8 is not smaller than the file length 8"},
        {"N = 2^60", StoredFileWriter::EncodeWithLength(1ULL << 60, "abcd"), Status::LENGTH_NOT_BELOW_FILE,
         "stored length 1152921504606846976 is not smaller than the file length 12"},
        {"N = 2^64 - 1", StoredFileWriter::EncodeWithLength(UINT64_MAX, "abcd"), Status::LENGTH_NOT_BELOW_FILE,
         "is not smaller than the file length 12"},
        {"N below the file length but beyond its payload", StoredFileWriter::EncodeWithLength(10, "abcd"),
         Status::PAYLOAD_BEYOND_FILE, "stored length 10 exceeds the 4 payload bytes the file holds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("/f", c.bytes);
        const StoredFileReader reader = StoredFileReader::Open(Path("/f"));
        EXPECT_EQ(reader.GetStatus(), c.status);
        EXPECT_NE(reader.Reason().find(c.reason), std::string::npos) << reader.Reason();
        std::vector<uint8_t> payload(3, 1);
        EXPECT_FALSE(reader.ReadPayload(payload));
        EXPECT_TRUE(payload.empty());
    }
}

TEST_F(StoredFileReaderTest, WhatIsNotARegularFileIsNotOpened)
{
    for (testsupport::NonRegularFile::Kind kind : testsupport::NonRegularKinds()) {
        SCOPED_TRACE(testsupport::NonRegularFile::Name(kind));
        const std::string path = Path("/special");
        testsupport::NonRegularFile special(kind, path);
        const StoredFileReader reader = StoredFileReader::Open(path);
        EXPECT_EQ(reader.GetStatus(), Status::NOT_OPENED);
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.Reason(), "not a regular file");
        std::filesystem::remove_all(path);
    }
    const StoredFileReader missing = StoredFileReader::Open(Path("/missing"));
    EXPECT_EQ(missing.GetStatus(), Status::NOT_OPENED);
    EXPECT_EQ(missing.Reason(), "cannot open: No such file or directory");
}

}  // namespace
