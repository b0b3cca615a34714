// How the frame parser reads the blocks of its data files: stored lengths
// and recorded decoded sizes read from damaged files, and the two inflate
// paths, which must hand out the same entries for the same files.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/CameraBuffer.h"
#include "serialize/QireSerializeParser.h"
#include "tests/serialize/ParserFixture.h"

namespace parsertest {
namespace {

constexpr uint64_t FRAME_ID = 51;
constexpr uint64_t DB_ID = 52;
constexpr uint64_t STAT_ID = 53;
constexpr uint64_t RAW_ID = 54;

std::string Deflate(const std::string &bytes)
{
    SerializeFrameWriter writer(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, 1);
    (void)writer.AddFrame(0, 0, bytes);
    return writer.GetData().substr(8);
}

// A zlib stream of `plain` whose last block is damaged in the one way the two
// inflate paths judge differently: a dynamic block whose literal table holds
// only the end-of-block code, one bit long, coded with the bit value no
// codeword has. The checksum matches.
std::string StreamWithAnUnusedCodewordBit(const std::string &plain)
{
    std::string out = "\x78\x01";
    unsigned pending = 0;
    int pendingBits = 0;
    const auto put = [&](unsigned value, int bits) {
        for (int i = 0; i < bits; ++i) {
            pending |= ((value >> i) & 1u) << pendingBits;
            if (++pendingBits == 8) {
                out.push_back(static_cast<char>(pending));
                pending = 0;
                pendingBits = 0;
            }
        }
    };
    // Huffman codes go out from their first bit.
    const auto code = [&](unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            put((value >> i) & 1u, 1);
        }
    };
    const auto align = [&]() {
        if (pendingBits != 0) {
            put(0, 8 - pendingBits);
        }
    };
    // A stored block that is not the last one.
    put(0, 1);
    put(0, 2);
    align();
    const unsigned length = static_cast<unsigned>(plain.size());
    put(length, 16);
    put(~length & 0xFFFFu, 16);
    out += plain;
    // The last block: dynamic, 257 literal lengths, one distance length, and
    // a code-length code of 18 entries where 18 is "0", 0 is "10", 1 is "11".
    put(1, 1);
    put(2, 2);
    put(0, 5);
    put(0, 5);
    put(14, 4);
    for (unsigned symbol : {16u, 17u, 18u, 0u, 8u, 7u, 9u, 6u, 10u, 5u, 11u, 4u, 12u, 3u, 13u, 2u, 14u, 1u}) {
        put(symbol == 18 ? 1 : (symbol <= 1 ? 2 : 0), 3);
    }
    // 138 + 118 zero lengths, then 1 for end-of-block, then 0 for the distance.
    code(0, 1);
    put(127, 7);
    code(0, 1);
    put(107, 7);
    code(3, 2);
    code(2, 2);
    // End-of-block's codeword is 0; zlib refuses 1, libdeflate takes it.
    code(1, 1);
    align();
    const uLong adler = adler32(1, reinterpret_cast<const Bytef *>(plain.data()), static_cast<uInt>(plain.size()));
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((adler >> shift) & 0xFFu));
    }
    return out;
}

// Frame 0 of `type` is the block under test; every other kind present is
// well formed, and frame 1 follows so that a refused kind-1 or kind-7 block
// shows that the producer goes on.
struct BlockCase {
    const char *name;
    SerializeBufferType type;
    uint64_t storedLength;
    std::string block;
    uint64_t recordedSize;
    BufferCompressType compress;
};

class SerializeParserBlocksTest : public ParserTest {
protected:
    std::shared_ptr<QireCaptureRequest> BlockRequest(const BlockCase &c)
    {
        std::vector<SerializeFrameWriter> writers;
        const std::pair<SerializeBufferType, uint64_t> kinds[] = {{SerializeBufferType::SERIALIZE_FRAME, FRAME_ID},
                                                                  {SerializeBufferType::SERIALIZE_DB_INFO, DB_ID},
                                                                  {SerializeBufferType::SERIALIZE_STAT_INFO, STAT_ID},
                                                                  {SerializeBufferType::SERIALIZE_RAW, RAW_ID}};
        for (const auto &kind : kinds) {
            const bool tested = kind.first == c.type;
            SerializeFrameWriter writer(kind.first, tested ? c.compress : BufferCompressType::COMPRESS_ZLIB,
                                        kind.second);
            if (tested) {
                writer.AddBlock(0, T0, c.storedLength, c.block, c.recordedSize);
            } else {
                (void)writer.AddFrame(0, T0, FrameBytes(0, 300));
            }
            (void)writer.AddFrame(1, T0 + PERIOD, FrameBytes(1, 300));
            writers.push_back(writer);
        }
        return Request(writers);
    }
};

// Lengths that a crash or a full disk can leave behind. The block holds
// 100 bytes; anything claiming more must be refused before it is allocated.
TEST_F(SerializeParserBlocksTest, StoredLengthBeyondTheFileIsRefusedBeforeAllocating)
{
    const std::string stream = Deflate(FrameBytes(0, 300));
    const SerializeBufferType types[] = {SerializeBufferType::SERIALIZE_FRAME, SerializeBufferType::SERIALIZE_RAW};
    // The tested kind's file ends with frame 1's block; its own bytes after
    // the length field are the stream plus that block.
    for (SerializeBufferType type : types) {
        for (uint64_t length : {uint64_t{1} << 60, uint64_t{1} << 32 | 16, uint64_t{4} << 20}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " / " + std::to_string(length));
            m_log.Clear();
            const uint64_t liveBefore = YxCamera::CameraBufferInterface::LiveBufferCount();
            QireSerializeParser parser;
            ASSERT_EQ(parser.Start(BlockRequest({"", type, length, stream, 300, BufferCompressType::COMPRESS_ZLIB})),
                      0);
            const char *end = type == SerializeBufferType::SERIALIZE_RAW ? "load raw serialize info failed"
                                                                         : "frameInfo == nullptr is true, return -1!";
            ASSERT_TRUE(m_log.WaitFor(end));
            EXPECT_TRUE(HasPrefix("invalid extra size: " + std::to_string(length) + ", file holds "));
            EXPECT_FALSE(HasPrefix("malloc buffer failed"));
            EXPECT_FALSE(HasPrefix("alloc rawBuffer"));
            parser.Stop();
            EXPECT_EQ(YxCamera::CameraBufferInterface::LiveBufferCount(), liveBefore);
        }
    }
}

// A block of more than 4 GiB that the file really holds (a sparse file) is
// refused on every path before anything is allocated: a frame buffer's size
// is 32 bits wide, and a block kept with its size cut to the low 32 bits
// would hand out a few bytes of a frame as the whole frame.
TEST_F(SerializeParserBlocksTest, BlockOverFourGibIsRefusedNotTruncated)
{
    const uint64_t length = (uint64_t{1} << 32) + 16;
    const std::string block(16, 'b');
    struct Case {
        SerializeBufferType type;
        BufferCompressType compress;
        const char *end;
    } const cases[] = {
        {SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE,
         "frameInfo == nullptr is true, return -1!"},
        {SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB,
         "frameInfo == nullptr is true, return -1!"},
        {SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, "load raw serialize info failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " / " + std::to_string(static_cast<int>(c.compress)));
        m_log.Clear();
        auto request = BlockRequest({"", c.type, length, block, 16, c.compress});
        const uint64_t id = c.type == SerializeBufferType::SERIALIZE_RAW ? RAW_ID : FRAME_ID;
        std::filesystem::resize_file(Path(SerializeFrameWriter::DataFilePath(1, id)), 8 + length + 64);
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(request), 0);
        ASSERT_TRUE(m_log.WaitFor(c.end));
        EXPECT_TRUE(HasPrefix("invalid extra size: " + std::to_string(length) + ", more than a buffer holds"));
        EXPECT_FALSE(HasPrefix("malloc buffer failed"));
        parser.Stop();
    }
}

TEST_F(SerializeParserBlocksTest, StoredLengthZeroInEachKind)
{
    struct Case {
        SerializeBufferType type;
        bool queued;  // the producer goes on and queues frame 0
        const char *line;
    } const cases[] = {
        {SerializeBufferType::SERIALIZE_DB_INFO, true, "invalid extra size: 0"},
        {SerializeBufferType::SERIALIZE_STAT_INFO, true, "invalid extra size: 0"},
        {SerializeBufferType::SERIALIZE_FRAME, false, "frameInfo == nullptr is true, return -1!"},
        {SerializeBufferType::SERIALIZE_RAW, false, "load raw serialize info failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        m_log.Clear();
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(BlockRequest({"", c.type, 0, "", 0, BufferCompressType::COMPRESS_ZLIB})), 0);
        Entry entry = TakeWhenQueued(parser, 1, T0);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, c.line));
        ASSERT_EQ(entry != nullptr, c.queued);
        if (entry != nullptr) {
            EXPECT_EQ(entry->dbInfo == nullptr, c.type == SerializeBufferType::SERIALIZE_DB_INFO);
            EXPECT_EQ(entry->statInfo == nullptr, c.type == SerializeBufferType::SERIALIZE_STAT_INFO);
            EXPECT_NE(entry->frameInfo, nullptr);
            EXPECT_NE(entry->rawBuffer, nullptr);
            EXPECT_NE(parser.GetDeSerializeInfo(1, T0 + PERIOD), nullptr);
        }
        parser.Stop();
    }
}

TEST_F(SerializeParserBlocksTest, RecordedSizeBeyondZlibExpansionIsRefusedBeforeAllocating)
{
    const std::string stream = Deflate(std::string(4000, 'a'));
    const uint64_t n = stream.size();
    struct Case {
        uint64_t recordedSize;
        bool refused;
    } const cases[] = {{n * 1032 + 1, true}, {uint64_t{1} << 40, true}, {uint64_t{1} << 32, true}, {n * 1032, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recordedSize);
        m_log.Clear();
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(BlockRequest({"", SerializeBufferType::SERIALIZE_FRAME, n, stream, c.recordedSize,
                                             BufferCompressType::COMPRESS_ZLIB})),
                  0);
        Entry entry = TakeWhenQueued(parser, 1, T0);
        EXPECT_EQ(m_log.Has(platform::LOG_ERROR, "invalid unzip size: " + std::to_string(c.recordedSize) +
                                                     ", extra size: " + std::to_string(n)),
                  c.refused);
        EXPECT_FALSE(HasPrefix("malloc buffer failed"));
        if (c.refused) {
            EXPECT_EQ(entry, nullptr);
            EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "uncompress failed "));
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(Bytes(entry->frameInfo), std::string(4000, 'a'));
        }
        parser.Stop();
    }
}

// The same files through both inflate paths: the entries handed out and the
// lines logged about the blocks agree, damaged streams included.
TEST_F(SerializeParserBlocksTest, LibdeflateAndZlibHandOutTheSameEntries)
{
    if (!yx::FrameInflater::HasLibdeflate()) {
        GTEST_SKIP() << "built without libdeflate";
    }
    const std::string plain = FrameBytes(3, 5000);
    const std::string stream = Deflate(plain);
    std::string flipped = stream;
    flipped[stream.size() / 2] = static_cast<char>(flipped[stream.size() / 2] ^ 0x10);
    std::string badAdler = stream;
    badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
    std::string badHeader = stream;
    badHeader[0] = 0x79;
    const std::string empty = Deflate("");
    const SerializeBufferType frame = SerializeBufferType::SERIALIZE_FRAME;
    const BufferCompressType zlib = BufferCompressType::COMPRESS_ZLIB;
    const BlockCase cases[] = {
        {"valid", frame, stream.size(), stream, plain.size(), zlib},
        {"recorded size larger", frame, stream.size(), stream, plain.size() + 77, zlib},
        {"recorded size smaller", frame, stream.size(), stream, plain.size() - 1, zlib},
        {"recorded size zero", frame, stream.size(), stream, 0, zlib},
        {"empty stream, size zero", frame, empty.size(), empty, 0, zlib},
        {"empty stream, size ten", frame, empty.size(), empty, 10, zlib},
        {"cut short", frame, stream.size() / 2, stream.substr(0, stream.size() / 2), plain.size(), zlib},
        {"bit flipped", frame, flipped.size(), flipped, plain.size(), zlib},
        {"bad adler", frame, badAdler.size(), badAdler, plain.size(), zlib},
        {"bad header", frame, badHeader.size(), badHeader, plain.size(), zlib},
        {"trailing bytes", frame, stream.size() + 5, stream + "xxxxx", plain.size(), zlib},
        {"not a stream", frame, plain.size(), plain, plain.size(), zlib},
        {"stat bit flipped", SerializeBufferType::SERIALIZE_STAT_INFO, flipped.size(), flipped, plain.size(), zlib},
        {"db uncompressed", SerializeBufferType::SERIALIZE_DB_INFO, plain.size(), plain, 3,
         BufferCompressType::COMPRESS_NONE},
    };
    struct Seen {
        bool present = false;
        std::string db, stat, frame, raw;
        std::vector<std::string> errors;
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto request = BlockRequest(c);
        Seen seen[2];
        const yx::FrameInflater::Engine engines[] = {yx::FrameInflater::Engine::ZLIB,
                                                     yx::FrameInflater::Engine::LIBDEFLATE};
        for (int e = 0; e < 2; ++e) {
            m_log.Clear();
            QireSerializeParser parser;
            ASSERT_EQ(yx::SerializeParserEngine::Select(parser, engines[e]), 0);
            ASSERT_EQ(parser.Start(request), 0);
            Entry entry = TakeWhenQueued(parser, 1, T0);
            parser.Stop();
            seen[e].present = entry != nullptr;
            if (entry != nullptr) {
                seen[e].db = Bytes(entry->dbInfo);
                seen[e].stat = Bytes(entry->statInfo);
                seen[e].frame = Bytes(entry->frameInfo);
                seen[e].raw = Bytes(entry->rawBuffer);
            }
            seen[e].errors = m_log.Messages(platform::LOG_ERROR);
        }
        EXPECT_EQ(seen[0].present, seen[1].present);
        EXPECT_EQ(seen[0].db, seen[1].db);
        EXPECT_EQ(seen[0].stat, seen[1].stat);
        EXPECT_EQ(seen[0].frame, seen[1].frame);
        EXPECT_EQ(seen[0].raw, seen[1].raw);
        EXPECT_EQ(seen[0].errors, seen[1].errors);
    }

    // The one stream the two paths judge differently (see FrameInflater.h).
    const std::string lenient = StreamWithAnUnusedCodewordBit(plain.substr(0, 300));
    const BlockCase differing{"unused codeword bit", frame, lenient.size(), lenient, 300, zlib};
    for (yx::FrameInflater::Engine engine : {yx::FrameInflater::Engine::ZLIB, yx::FrameInflater::Engine::LIBDEFLATE}) {
        const bool fast = engine == yx::FrameInflater::Engine::LIBDEFLATE;
        SCOPED_TRACE(fast ? "libdeflate" : "zlib");
        m_log.Clear();
        QireSerializeParser parser;
        ASSERT_EQ(yx::SerializeParserEngine::Select(parser, engine), 0);
        ASSERT_EQ(parser.Start(BlockRequest(differing)), 0);
        Entry entry = TakeWhenQueued(parser, 1, T0);
        parser.Stop();
        ASSERT_EQ(entry != nullptr, fast);
        if (fast) {
            EXPECT_EQ(Bytes(entry->frameInfo), plain.substr(0, 300));
        } else {
            EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "uncompress failed! result is " + std::to_string(Z_DATA_ERROR)));
        }
    }
}

TEST_F(SerializeParserBlocksTest, EngineStaysAsItWasOnceTheParserStarted)
{
    // The one stream the engines judge differently shows which one inflated.
    const std::string plain = FrameBytes(3, 300);
    const std::string lenient = StreamWithAnUnusedCodewordBit(plain);
    QireSerializeParser parser;
    ASSERT_EQ(yx::SerializeParserEngine::Select(parser, yx::FrameInflater::Engine::ZLIB), 0);
    ASSERT_EQ(parser.Start(BlockRequest({"", SerializeBufferType::SERIALIZE_FRAME, lenient.size(), lenient,
                                         plain.size(), BufferCompressType::COMPRESS_ZLIB})),
              0);
    EXPECT_EQ(yx::SerializeParserEngine::Select(parser, yx::FrameInflater::Engine::LIBDEFLATE), -1);
    EXPECT_EQ(TakeWhenQueued(parser, 1, T0), nullptr);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "uncompress failed! result is " + std::to_string(Z_DATA_ERROR)));
    parser.Stop();
}

TEST_F(SerializeParserBlocksTest, ZlibResultCodeIsLoggedForADamagedStream)
{
    const std::string plain = FrameBytes(3, 5000);
    const std::string stream = Deflate(plain);
    struct Case {
        const char *name;
        std::string block;
        uint64_t recordedSize;
        int result;
    } const cases[] = {
        {"too little room", stream, plain.size() - 1, Z_BUF_ERROR},
        {"cut short", stream.substr(0, stream.size() / 2), plain.size(), Z_DATA_ERROR},
        {"not a stream", plain, plain.size(), Z_DATA_ERROR},
    };
    for (yx::FrameInflater::Engine engine : {yx::FrameInflater::Engine::ZLIB, yx::FrameInflater::Engine::LIBDEFLATE}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            m_log.Clear();
            QireSerializeParser parser;
        ASSERT_EQ(yx::SerializeParserEngine::Select(parser, engine), 0);
            ASSERT_EQ(parser.Start(BlockRequest({"", SerializeBufferType::SERIALIZE_FRAME, c.block.size(), c.block,
                                                 c.recordedSize, BufferCompressType::COMPRESS_ZLIB})),
                      0);
            EXPECT_EQ(TakeWhenQueued(parser, 1, T0), nullptr);
            EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "uncompress failed! result is " + std::to_string(c.result)));
            parser.Stop();
        }
    }
}

}  // namespace
}  // namespace parsertest
