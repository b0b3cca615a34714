// The frame data files as the host's capture path stores them, spelled out
// byte by byte here rather than made with the project's writer: a writer and
// a parser that drifted together (say, both to big-endian lengths) would
// still agree with each other, but not with the files on a device.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serialize/QireSerializeParser.h"
#include "stage/StoredFileWriter.h"
#include "tests/serialize/ParserFixture.h"

namespace parsertest {
namespace {

using ImageEnhance::SerializeAuxInfo;

// The 8 bytes of a stored length, lowest byte first, written as literals so
// that no code of ours decides their order.
std::string Length(const char (&littleEndian)[9])
{
    return std::string(littleEndian, 8);
}

std::string Zlib(const std::string &bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(&packed[0]), &size, reinterpret_cast<const Bytef *>(bytes.data()),
                        static_cast<uLong>(bytes.size()), Z_BEST_SPEED),
              Z_OK);
    packed.resize(size);
    return packed;
}

// One frame's block in a data file: where it starts and what it holds.
struct Block {
    unsigned int frameIndex;
    uint64_t timestamp;
    uint64_t offset;
    uint64_t decodedSize;
};

// A data file of one buffer kind, its bytes given whole.
struct DataFile {
    SerializeBufferType type;
    BufferCompressType compress;
    uint64_t bufferId;
    std::string bytes;
    std::vector<Block> blocks;
};

SerializeAuxInfo Index(const DataFile &file)
{
    SerializeAuxInfo aux;
    aux.m_serializeType = file.type;
    aux.m_compressType = file.compress;
    aux.m_bufferId = file.bufferId;
    for (const Block &block : file.blocks) {
        aux.AddFrameIndex(block.frameIndex);
        aux.AddTimeStamp(block.timestamp);
        aux.AddAddrOffSet(block.offset);
        aux.AddAddrSize(block.decodedSize);
    }
    return aux;
}

const std::string HELLO = "hello";
// 300 = 0x012C: two bytes of the length are in use, so their order shows.
const std::string THREE_HUNDRED(300, 'p');
const std::string DB_TEXT(600, 'd');
const std::string RAW_TEXT = "raw-0123";

// Frame 0 at offset 0 (5 bytes), frame 1 at offset 8 + 5 = 13 (300 bytes).
DataFile FrameFile()
{
    return {
        SerializeBufferType::SERIALIZE_FRAME,
        BufferCompressType::COMPRESS_NONE,
        61,
        Length("\x05\x00\x00\x00\x00\x00\x00\x00") + HELLO + Length("\x2c\x01\x00\x00\x00\x00\x00\x00") + THREE_HUNDRED,
        {{0, T0, 0, 5}, {1, T0 + PERIOD, 13, 300}}};
}

class FrameFileBytesTest : public ParserTest {
protected:
    std::shared_ptr<QireCaptureRequest> Request(const std::vector<DataFile> &files) const
    {
        auto request = std::make_shared<QireCaptureRequest>();
        request->m_reqType = 1;
        request->SetFeatureId("video_hdr");
        std::vector<SerializeAuxInfo> infos;
        for (const DataFile &file : files) {
            infos.push_back(Index(file));
            WriteFile(SerializeFrameWriter::DataFilePath(request->m_reqType, file.bufferId), file.bytes);
        }
        request->SetSerializeInfos(infos);
        return request;
    }
};

TEST_F(FrameFileBytesTest, ParserReadsLittleEndianBlockLengths)
{
    const std::string zlibDb = Zlib(DB_TEXT);
    ASSERT_LT(zlibDb.size(), 256u);
    std::string dbLength = Length("\x00\x00\x00\x00\x00\x00\x00\x00");
    dbLength[0] = static_cast<char>(zlibDb.size());
    // The db-info file starts with 3 bytes of something else, so its block
    // sits at an offset of its own.
    const DataFile db{SerializeBufferType::SERIALIZE_DB_INFO,
                      BufferCompressType::COMPRESS_ZLIB,
                      62,
                      "xyz" + dbLength + zlibDb,
                      {{0, T0, 3, DB_TEXT.size()}}};
    const DataFile raw{SerializeBufferType::SERIALIZE_RAW,
                       BufferCompressType::COMPRESS_NONE,
                       63,
                       Length("\x08\x00\x00\x00\x00\x00\x00\x00") + RAW_TEXT,
                       {{0, T0, 0, RAW_TEXT.size()}}};
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(Request({FrameFile(), db, raw})), 0);

    Entry first = TakeWhenQueued(parser, 2, T0);
    ASSERT_NE(first, nullptr) << "frame 0 was not queued";
    EXPECT_EQ(first->frameIndex, 0u);
    EXPECT_EQ(Bytes(first->frameInfo), HELLO);
    EXPECT_EQ(Bytes(first->dbInfo), DB_TEXT);
    EXPECT_EQ(first->statInfo, nullptr);
    EXPECT_EQ(Bytes(first->rawBuffer), RAW_TEXT);

    Entry second = parser.GetDeSerializeInfo(1, T0 + PERIOD);
    ASSERT_NE(second, nullptr) << "frame 1 was not queued";
    EXPECT_EQ(second->frameIndex, 1u);
    EXPECT_EQ(Bytes(second->frameInfo), THREE_HUNDRED);
    EXPECT_EQ(second->dbInfo, nullptr);
    parser.Stop();
    EXPECT_FALSE(HasPrefix("invalid extra size"));
}

// The other direction: a length spelled high byte first is what a drifted
// parser would read; this one refuses it as longer than the file.
TEST_F(FrameFileBytesTest, LengthSpelledHighByteFirstIsRefused)
{
    DataFile file = FrameFile();
    file.bytes = Length("\x00\x00\x00\x00\x00\x00\x00\x05") + HELLO;
    file.blocks.resize(1);
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(Request({file})), 0);
    EXPECT_EQ(TakeWhenQueued(parser, 1, T0), nullptr);
    EXPECT_TRUE(HasPrefix("invalid extra size: 360287970189639680, file holds 5 bytes after offset 0"));
    parser.Stop();
}

// The project's writer produces these very bytes, so the files the other
// tests, the fuzz corpus and the tools write are the host's files too.
TEST_F(FrameFileBytesTest, WriterProducesTheHostsBytes)
{
    const DataFile expected = FrameFile();
    SerializeFrameWriter writer(expected.type, expected.compress, expected.bufferId);
    ASSERT_EQ(writer.AddFrame(0, T0, HELLO), 0);
    ASSERT_EQ(writer.AddFrame(1, T0 + PERIOD, THREE_HUNDRED), 0);
    EXPECT_EQ(writer.GetData(), expected.bytes);
    EXPECT_EQ(writer.GetAuxInfo().GetAddrOffsets(), (std::vector<uint64_t>{0, 13}));
    EXPECT_EQ(writer.GetAuxInfo().GetAddrSizes(), (std::vector<uint64_t>{5, 300}));

    SerializeFrameWriter packed(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, 1);
    ASSERT_EQ(packed.AddFrame(0, T0, DB_TEXT, Z_BEST_SPEED), 0);
    const std::string stream = Zlib(DB_TEXT);
    std::string length = Length("\x00\x00\x00\x00\x00\x00\x00\x00");
    length[0] = static_cast<char>(stream.size());
    EXPECT_EQ(packed.GetData(), length + stream);

    EXPECT_EQ(yx::StoredFileWriter::Encode("abc"), std::string("\x03\x00\x00\x00\x00\x00\x00\x00"
                                                               "abc",
                                                               11));
}

}  // namespace
}  // namespace parsertest
