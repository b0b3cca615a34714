/*
 * Writes captures with CaptureWriter and reads the files back to check the stored layout. A
 * capture is one record plus a file for each extra buffer and frame, tied together by buffer ids,
 * and each file starts with the length of its payload. The helpers strip that length and decode
 * the record, so the tests can follow ids from the record to the files. Other tests cover frames
 * shared between captures, refused input, the removal of files after a failed write, and pixels
 * supplied by the caller.
 */
#include "tools/capture-writer/CaptureWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/ips-server/IpsFrameFormat.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"
#include "tests/support/DeviceTest.h"

namespace {

using capturewriter::CaptureOptions;
using capturewriter::CaptureWriter;
using capturewriter::WrittenCapture;

class CaptureWriterTest : public testsupport::DeviceTest {
protected:
    // The payload of a stored file, after its 8-byte little-endian length.
    std::string Payload(const std::string &devicePath)
    {
        const std::string bytes = ReadFile(devicePath);
        EXPECT_GE(bytes.size(), 8u);
        uint64_t length = 0;
        // Runs from byte 7 down to byte 0, so the most significant byte goes in first: the bytes
        // 03 01 followed by six zeros give 1 * 256 + 3 = 259. The size test keeps a short file
        // from being read past its end.
        for (size_t i = 8; i > 0 && bytes.size() >= 8; --i) {
            length = (length << 8) | static_cast<uint8_t>(bytes[i - 1]);
        }
        EXPECT_EQ(length + 8, bytes.size());
        // For a short file substr(8) would throw, so the helper returns an empty payload and
        // leaves the failure to the checks above.
        return bytes.size() >= 8 ? bytes.substr(8) : std::string();
    }

    ImageEnhance::QireCaptureRequest Record(uint64_t requestId)
    {
        const std::string payload = Payload(CaptureWriter::RecordPath(requestId));
        ImageEnhance::QireCaptureRequest request;
        yx::DeserializeInfo info;
        // info only points into payload, so that string has to live until Deserialize has
        // returned.
        info.buffer = reinterpret_cast<const uint8_t *>(payload.data());
        info.size = payload.size();
        EXPECT_EQ(request.Deserialize(info), 0);
        return request;
    }

    // A capture of 4x2 grey frames, 8 bytes each.
    static CaptureOptions SmallGrey(uint64_t requestId)
    {
        CaptureOptions options;
        options.requestId = requestId;
        options.width = 4;
        options.height = 2;
        options.format = ImageEnhance::IpsPixelFormat::GREY8;
        return options;
    }
};

TEST_F(CaptureWriterTest, StoresTheRecordItsExtraBuffersAndFramesAsTheCapturePathDoes)
{
    CaptureOptions options;
    options.requestId = 5;
    options.deviceId = 3;
    options.frameCount = 2;
    options.width = 8;
    options.height = 4;
    // Kinds with gaps between them, which shows that extraIds is indexed by the kind itself and
    // not by position in this list.
    options.extraKinds = {1, 3, 7};
    options.version = "v1";
    WrittenCapture written;
    ASSERT_EQ(CaptureWriter::Write(options, written), 0);

    ImageEnhance::QireCaptureRequest record = Record(5);
    EXPECT_EQ(record.m_deviceId, 3);
    EXPECT_EQ(record.m_version, "v1");
    EXPECT_EQ(record.m_reqType, 1u);
    // Frames are listed under kind 4, in the order of frameIds.
    EXPECT_EQ(record.GetBuffers(4), written.frameIds);
    for (uint32_t kind : options.extraKinds) {
        EXPECT_EQ(record.GetBuffers(kind), std::vector<uint64_t>{written.extraIds[kind]}) << kind;
        EXPECT_EQ(Payload(CaptureWriter::ExtraPath(written.extraIds[kind])).size(), options.extraSize);
    }
    ASSERT_EQ(written.frameIds.size(), 2u);
    for (size_t i = 0; i < written.frameIds.size(); ++i) {
        const std::string frame = Payload(CaptureWriter::ExtraPath(written.frameIds[i]));
        ImageEnhance::IpsFrameHeader header;
        const uint8_t *pixels = nullptr;
        // On success pixels points into frame, so it is used only while that string is alive.
        // ASSERT stops the test before a null pointer could be read.
        ASSERT_EQ(ImageEnhance::IpsFrameFormat::Parse(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(),
                                                      header, pixels),
                  0);
        EXPECT_EQ(header.format, static_cast<uint32_t>(ImageEnhance::IpsPixelFormat::NV21));
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + header.payloadSize), written.framePixels[i]);
    }
    // If both frames had the same pixels, the loop above could not notice them being swapped.
    EXPECT_NE(written.framePixels[0], written.framePixels[1]);
}

TEST_F(CaptureWriterTest, SharedFramesAreNamedButNotWrittenAgain)
{
    CaptureOptions first;
    first.requestId = 1;
    first.frameCount = 1;
    WrittenCapture firstWritten;
    ASSERT_EQ(CaptureWriter::Write(first, firstWritten), 0);
    const std::string before = ReadFile(CaptureWriter::ExtraPath(firstWritten.frameIds[0]));

    CaptureOptions second;
    second.requestId = 2;
    second.frameCount = 1;
    second.seed = 9;
    second.sharedFrameIds = firstWritten.frameIds;
    WrittenCapture secondWritten;
    ASSERT_EQ(CaptureWriter::Write(second, secondWritten), 0);
    // Shared ids come first and new frames follow, so index 0 is the first capture's frame and
    // index 1 the one written now.
    EXPECT_EQ(Record(2).GetBuffers(4), (std::vector<uint64_t>{firstWritten.frameIds[0], secondWritten.frameIds[1]}));
    EXPECT_EQ(ReadFile(CaptureWriter::ExtraPath(firstWritten.frameIds[0])), before);
    // frameCount and framePixels cover only the new frame, while frameIds covers both.
    EXPECT_EQ(secondWritten.framePixels.size(), 1u);
}

TEST_F(CaptureWriterTest, GeometryTheFormatCannotHoldIsRefused)
{
    CaptureOptions options;
    options.width = 7;  // NV21 needs even sides
    WrittenCapture written;
    EXPECT_EQ(CaptureWriter::Write(options, written), -1);
    // The same width of 7 passes here, because a grey frame takes one byte per pixel and has no
    // need for even sides.
    options.format = ImageEnhance::IpsPixelFormat::GREY8;
    EXPECT_EQ(CaptureWriter::Write(options, written), 0);
    // The height is left at its default of 48, which gives 7 * 48 = 336 bytes.
    EXPECT_EQ(written.framePixels.at(0).size(), 7u * 48u);
}

TEST_F(CaptureWriterTest, CallerPixelsAreStoredAndAFailureLeavesNothing)
{
    CaptureOptions options = SmallGrey(8);
    options.extraKinds = {1};
    // The number of frames follows from the pixels given: two vectors make two frames without
    // frameCount being set.
    options.pixels = {std::vector<uint8_t>(8, 10), std::vector<uint8_t>(8, 30)};
    WrittenCapture written;
    ASSERT_EQ(CaptureWriter::Write(options, written), 0);
    EXPECT_EQ(written.framePixels, options.pixels);
    EXPECT_EQ(written.frameIds.size(), 2u);

    // A frame of the wrong size: nothing of the capture is left.
    options.requestId = 9;
    // Buffer ids count up from here, so 9001 and 9002 are the first two files this capture would
    // write.
    options.firstBufferId = 9001;
    // A 4x2 grey frame needs 8 bytes and this third one has 7. The two good frames before it must
    // not be left on disk either.
    options.pixels.push_back(std::vector<uint8_t>(7, 0));
    EXPECT_EQ(CaptureWriter::Write(options, written), -1);
    EXPECT_FALSE(std::filesystem::exists(Path(CaptureWriter::ExtraPath(9001))));
    EXPECT_FALSE(std::filesystem::exists(Path(CaptureWriter::RecordPath(9))));

    // A file that cannot be written (its path is a directory): the files
    // written before it go again.
    options.pixels.pop_back();
    // With the bad frame gone the options are valid again, so the write gets past 9001 and fails
    // only at 9002.
    MakeDir(CaptureWriter::ExtraPath(9002));
    EXPECT_EQ(CaptureWriter::Write(options, written), -1);
    EXPECT_FALSE(std::filesystem::exists(Path(CaptureWriter::ExtraPath(9001))));
    EXPECT_FALSE(std::filesystem::exists(Path(CaptureWriter::RecordPath(9))));
    // The clean-up removes what this write created and nothing else, so the directory that was in
    // the way stays.
    EXPECT_TRUE(std::filesystem::is_directory(Path(CaptureWriter::ExtraPath(9002))));
}

TEST_F(CaptureWriterTest, PixelSourceIsAskedFrameByFrameAndItsPixelsCanBeLeftOut)
{
    CaptureOptions options = SmallGrey(12);
    options.frameCount = 3;
    std::vector<uint32_t> asked;
    // Each frame gets its own value, 40, 41 or 42, so a frame stored under the wrong index would
    // show.
    options.pixelSource = [&asked](uint32_t index) {
        asked.push_back(index);
        return std::vector<uint8_t>(8, static_cast<uint8_t>(40 + index));
    };
    options.keepPixels = false;
    WrittenCapture written;
    ASSERT_EQ(CaptureWriter::Write(options, written), 0);
    // One request per frame, in rising order; the source is not asked twice for the same frame.
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 1, 2}));
    // With keepPixels off the result holds ids but no pixels, so the content has to be checked in
    // the files.
    EXPECT_TRUE(written.framePixels.empty());
    ASSERT_EQ(written.frameIds.size(), 3u);
    for (size_t i = 0; i < written.frameIds.size(); ++i) {
        const std::string frame = Payload(CaptureWriter::ExtraPath(written.frameIds[i]));
        // The size is asserted first, so that the substr below cannot start beyond the end of the
        // string.
        ASSERT_EQ(frame.size(), ImageEnhance::IPS_FRAME_HEADER_SIZE + 8) << i;
        EXPECT_EQ(frame.substr(ImageEnhance::IPS_FRAME_HEADER_SIZE), std::string(8, static_cast<char>(40 + i))) << i;
    }

    // A source frame of the wrong size is refused like given pixels are.
    options.requestId = 13;
    // Seven bytes instead of eight. Sizes can only be checked as frames are asked for, and no
    // record may remain after the refusal.
    options.pixelSource = [](uint32_t) { return std::vector<uint8_t>(7, 0); };
    EXPECT_EQ(CaptureWriter::Write(options, written), -1);
    EXPECT_FALSE(std::filesystem::exists(Path(CaptureWriter::RecordPath(13))));
}

TEST(CaptureWriterMeanTest, MeanRoundsToNearest)
{
    // The means are 0.5, 1.5 and 254.5, and each half goes up, to 1, 2 and 255. The last column
    // also shows that the sum 509 is not cut to eight bits on the way.
    EXPECT_EQ(CaptureWriter::MeanOf({{0, 1, 255}, {1, 2, 254}}), (std::vector<uint8_t>{1, 2, 255}));
    EXPECT_TRUE(CaptureWriter::MeanOf({}).empty());
}

}  // namespace
