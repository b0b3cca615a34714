/*
 * Checks how a capture request is turned into a byte record and back, and how its queries pick
 * answers from the buffer list and the aux entries. The expected bytes are spelled out by small
 * helpers here, so the class's encoder is measured against something other than itself. Encoding
 * takes two calls in order: one that adds up the size, then one that fills a buffer of that size
 * and moves the cursor in `index`; decoding moves the same kind of cursor. Messages caught in
 * `m_log` belong to the expected results, so rewording a log line in the class can fail a test.
 */
#include "serialize/QireCaptureRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "platform/Parameter.h"
#include "serialize/SerializeAuxInfo.h"
#include "tests/support/DeviceTest.h"

namespace {

using ImageEnhance::QireCaptureRequest;
using ImageEnhance::SerializeAuxInfo;
using yx::BufferCompressType;
using yx::SerializeBufferType;
using Bytes = std::vector<uint8_t>;

// Shifts the value down one byte per round, so 300 in width 4 becomes 2C 01 00 00. Bytes above
// `width` are dropped, and `width` must not exceed 8, since a shift by 64 bits is undefined.
void PutLe(Bytes &out, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The length prefix takes 8 bytes and no terminator follows the text: "night_mode" needs 8 + 10 =
// 18 bytes, an empty string just eight zero bytes.
void PutString(Bytes &out, const std::string &text)
{
    PutLe(out, text.size(), 8);
    out.insert(out.end(), text.begin(), text.end());
}

// Every value is computed from `base` and the frame index, so a result tells which entry and frame
// it came from. With base 500, index 3 gets timestamp 500 + 99 = 599, offset 5000 + 12288 = 17288
// and size 4003.
SerializeAuxInfo Aux(SerializeBufferType type, BufferCompressType compress, uint64_t id,
                     const std::vector<unsigned int> &indices, uint64_t base)
{
    SerializeAuxInfo aux;
    aux.m_serializeType = type;
    aux.m_compressType = compress;
    aux.m_bufferId = id;
    for (unsigned int index : indices) {
        aux.AddFrameIndex(index);
        aux.AddTimeStamp(base + index * 33);
        aux.AddAddrOffSet(base * 10 + index * 4096);
        aux.AddAddrSize(4000 + index);
    }
    return aux;
}

Bytes Encode(const QireCaptureRequest &request)
{
    // Must start at 0, because GetSerializeSize adds to what it is given.
    uint64_t size = 0;
    request.GetSerializeSize(size);
    // The filler is not zero, so a byte the serializer skips, padding for instance, shows up when
    // the result is compared with an expected record.
    Bytes buffer(static_cast<size_t>(size), 0xEE);
    yx::SerializeInfo info{buffer.data(), buffer.size(), 0};
    EXPECT_EQ(request.Serialize(info), 0);
    // The cursor has to end exactly at the announced size; otherwise the sizing and the writing
    // disagree about some field.
    EXPECT_EQ(info.index, size);
    return buffer;
}

class QireCaptureRequestTest : public testsupport::DeviceTest {};

// The record a capture path of the host would store for a capture with three
// extra buffers and five frames, written out field by field from the wire
// tables: header, version, feature, device, type, buffers, aux entries.
Bytes ForeignCaptureRecord()
{
    // The body is built first because the header in front of it holds the length of the whole
    // record.
    Bytes body;
    PutString(body, "ALN-AL00 5.0.0.128(SP8C00E128R4P3)");
    PutString(body, "night_mode");
    // The cast keeps the two's complement bits, so -3 is stored as FD FF FF FF.
    PutLe(body, static_cast<uint32_t>(-3), 4);  // m_deviceId
    PutLe(body, 1, 4);                          // m_reqType CAP
    PutLe(body, 3, 8);                          // three extra buffers
    // The first id uses its topmost hex digit, so cutting it to 32 bits anywhere on the way would
    // change it.
    const uint64_t extra[3][2] = {{1, 0x1000000000000001ull}, {2, 502}, {3, 503}};
    for (const auto &buffer : extra) {
        PutLe(body, buffer[0], 4);
        PutLe(body, 0, 4);  // padding
        PutLe(body, buffer[1], 8);
    }
    PutLe(body, 2, 8);  // two aux entries
    // One aux entry of five frames: kind, compression, data file id, then the
    // four parallel vectors (frame indices, timestamps, offsets, sizes).
    auto putAux = [&body](uint32_t kind, uint32_t compress, uint64_t bufferId, uint64_t offsetStep, uint64_t sizeBase,
                          uint64_t sizeStep) {
        PutLe(body, kind, 4);
        PutLe(body, compress, 4);
        PutLe(body, bufferId, 8);
        PutLe(body, 5, 8);
        // Frame indices are 4 bytes wide while the other three vectors hold 8-byte values, which
        // is why this part takes 8 + 20 bytes and the others 8 + 40. The indices start at 10, so
        // an index cannot be mistaken for a position in the vector.
        for (uint32_t i = 0; i < 5; ++i) {
            PutLe(body, 10 + i, 4);
        }
        PutLe(body, 5, 8);
        for (uint64_t i = 0; i < 5; ++i) {
            PutLe(body, 1700000000000ull + i * 33333, 8);
        }
        PutLe(body, 5, 8);
        for (uint64_t i = 0; i < 5; ++i) {
            PutLe(body, i * offsetStep, 8);
        }
        PutLe(body, 5, 8);
        for (uint64_t i = 0; i < 5; ++i) {
            PutLe(body, sizeBase + i * sizeStep, 8);
        }
    };
    putAux(4, 0, 9001, 12582912, 12582912, 0);  // frames, plain
    putAux(7, 1, 9002, 700, 2048, 1);           // statistics, zlib

    Bytes record;
    PutLe(record, 0, 4);                 // type
    // The length counts the 24 header bytes as well as the body, and is therefore the size of the
    // complete record.
    PutLe(record, 24 + body.size(), 4);  // length
    PutLe(record, 0, 4);                 // crc
    PutLe(record, 1, 4);                 // refCount
    PutLe(record, 0, 8);                 // reserved
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

TEST_F(QireCaptureRequestTest, DecodesARecordWrittenOutsideByteByByte)
{
    const Bytes wire = ForeignCaptureRecord();
    // 24 + (8+34) + (8+10) + 4 + 4 + (8+3*16) + 8 + 2*(16 + (8+20) + 3*(8+40))
    ASSERT_EQ(wire.size(), 24u + 42 + 18 + 8 + 56 + 8 + 2 * (16 + 28 + 144));

    QireCaptureRequest request;
    yx::DeserializeInfo info{wire.data(), wire.size(), 0};
    ASSERT_EQ(request.Deserialize(info), 0);
    // Decoding has to use up the record to its last byte; a field read too narrow would leave the
    // cursor short.
    EXPECT_EQ(info.index, wire.size());

    EXPECT_EQ(request.m_version, "ALN-AL00 5.0.0.128(SP8C00E128R4P3)");
    EXPECT_EQ(request.GetFeatureId(), "night_mode");
    EXPECT_EQ(request.m_deviceId, -3);
    EXPECT_EQ(request.m_reqType, 1u);
    EXPECT_EQ(request.GetBuffers(), (std::vector<uint64_t>{0x1000000000000001ull, 502, 503}));
    EXPECT_EQ(request.GetBuffers(static_cast<unsigned int>(SerializeBufferType::SERIALIZE_EXTRA_B)),
              std::vector<uint64_t>{502});
    // The kinds come back in the order of the aux entries, here the stored values 4 and then 7.
    EXPECT_EQ(request.GetSerializeBufferTypes(),
              (std::vector<SerializeBufferType>{SerializeBufferType::SERIALIZE_FRAME,
                                                SerializeBufferType::SERIALIZE_STAT_INFO}));
    EXPECT_EQ(request.GetBufferId(SerializeBufferType::SERIALIZE_STAT_INFO), 9002u);
    EXPECT_EQ(request.GetCompressType(SerializeBufferType::SERIALIZE_STAT_INFO), BufferCompressType::COMPRESS_ZLIB);
    EXPECT_EQ(request.GetCompressType(SerializeBufferType::SERIALIZE_FRAME), BufferCompressType::COMPRESS_NONE);
    EXPECT_EQ(request.GetFrameIndices(SerializeBufferType::SERIALIZE_FRAME),
              (std::vector<unsigned int>{10, 11, 12, 13, 14}));
    EXPECT_EQ(request.GetOffsets(SerializeBufferType::SERIALIZE_FRAME)[4], 4u * 12582912);

    uint64_t ts = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    // Frame 13 sits at position 3 of the statistics entry, which gives offset 3 * 700 = 2100 and
    // size 2048 + 3 = 2051.
    ASSERT_TRUE(request.GetSerializeAddrInfo(SerializeBufferType::SERIALIZE_STAT_INFO, 13, ts, offset, size));
    EXPECT_EQ(ts, 1700000000000ull + 3 * 33333);
    EXPECT_EQ(offset, 2100u);
    EXPECT_EQ(size, 2051u);
    EXPECT_TRUE(m_log.InOrder(
        {"enter", "header type:0 length:" + std::to_string(wire.size()) + " refCount:1 crc:0", "success"}));

    // Our writer produces the very same bytes.
    EXPECT_EQ(Encode(request), wire);
}

TEST_F(QireCaptureRequestTest, RecordSizeFollowsTheFormula)
{
    struct Case {
        const char *what;
        std::string version;
        std::string feature;
        size_t buffers;
        // The four lengths may differ because each vector carries its own count in the record.
        std::vector<std::vector<size_t>> aux;  // a, b, c, d per entry
    };
    const std::vector<Case> cases = {
        {"empty", "", "", 0, {}},
        {"strings only", "v1.2", "portrait", 0, {}},
        {"buffers", "v", "f", 3, {}},
        {"aux", "v", "f", 1, {{5, 5, 5, 5}, {0, 0, 0, 0}, {1, 2, 3, 4}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QireCaptureRequest request;
        request.m_version = c.version;
        request.SetFeatureId(c.feature);
        request.m_reqType = 1;
        for (size_t i = 0; i < c.buffers; ++i) {
            // Ids start at 100 since AddBuffer ignores id 0, and an ignored buffer would make the
            // record 16 bytes shorter than expected.
            request.AddBuffer(1, 100 + i);
        }
        // Fixed parts and counts alone make 64 bytes, the size of the "empty" case.
        uint64_t expected = 24 + (8 + c.version.size()) + (8 + c.feature.size()) + 4 + 4 + (8 + 16 * c.buffers) + 8;
        std::vector<SerializeAuxInfo> infos;
        for (const auto &lengths : c.aux) {
            SerializeAuxInfo aux;
            aux.m_frameIndex.resize(lengths[0]);
            aux.m_timeStamp.resize(lengths[1]);
            aux.m_addrOffset.resize(lengths[2]);
            aux.m_addrSize.resize(lengths[3]);
            // An entry with lengths 1, 2, 3, 4 takes 16 + 12 + 24 + 32 + 40 = 124 bytes. With the
            // other two entries (188 and 48) the "aux" case reaches 442 bytes.
            expected += 16 + (8 + 4 * lengths[0]) + (8 + 8 * lengths[1]) + (8 + 8 * lengths[2]) + (8 + 8 * lengths[3]);
            infos.push_back(aux);
        }
        request.SetSerializeInfos(infos);
        uint64_t size = 5;  // added to, not replaced
        request.GetSerializeSize(size);
        EXPECT_EQ(size, 5 + expected);
        Bytes wire = Encode(request);
        ASSERT_EQ(wire.size(), expected);
        // Reads the length field back from bytes 4 to 7, lowest first: 442 is stored as BA 01 00
        // 00. The top byte is widened before its shift so that it cannot run into the sign bit of
        // an int.
        EXPECT_EQ(wire[4] | wire[5] << 8 | wire[6] << 16 | static_cast<uint64_t>(wire[7]) << 24, expected);

        QireCaptureRequest back;
        yx::DeserializeInfo info{wire.data(), wire.size(), 0};
        ASSERT_EQ(back.Deserialize(info), 0);
        // Comparing the bytes encoded again covers each stored field without listing them.
        EXPECT_EQ(Encode(back), wire);
    }
}

TEST_F(QireCaptureRequestTest, EveryTruncationFailsCleanly)
{
    QireCaptureRequest request;
    request.m_version = "1.0";
    request.SetFeatureId("hdr");
    request.m_reqType = 1;
    request.AddBuffer(1, 11);
    request.SetSerializeInfos(
        {Aux(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, 7, {0, 1, 2}, 1000)});
    const Bytes wire = Encode(request);
    // Stops before the full size, because the uncut record is valid. A cut of 0 gives an empty
    // vector, whose data pointer may be null.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        // An exact-size copy, so an over-read of the cut record is visible to
        // the address sanitizer.
        Bytes part(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
        QireCaptureRequest back;
        yx::DeserializeInfo info{part.data(), part.size(), 0};
        EXPECT_NE(back.Deserialize(info), 0) << "cut at " << cut;
        // Even after a failure the cursor may not have moved beyond the bytes that were there.
        EXPECT_LE(info.index, cut);
    }
    // The aux list starts at byte 78 of this record, so all later cuts fall inside it and its
    // failure must be logged under this name.
    EXPECT_GT(m_log.Count(platform::LOG_ERROR, "name=m_serializeInfos Deserialize failed!"), 0u);
}

TEST_F(QireCaptureRequestTest, SerializeRefusesNullBufferAndShortRoom)
{
    QireCaptureRequest request;
    request.SetFeatureId("abc");
    // The stated size is ample, so the null pointer is the reason for the refusal and not a lack
    // of room.
    yx::SerializeInfo none{nullptr, 1000, 0};
    EXPECT_EQ(request.Serialize(none), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "buf is null"));

    uint64_t needed = 0;
    request.GetSerializeSize(needed);
    Bytes buffer(static_cast<size_t>(needed + 3), 0xEE);
    // Starting at index 4 in a buffer of needed + 3 bytes leaves needed - 1, one byte too few. The
    // room check must count from the cursor, not from the start of the buffer.
    yx::SerializeInfo shortRoom{buffer.data(), buffer.size(), 4};
    EXPECT_EQ(request.Serialize(shortRoom), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "size " + std::to_string(needed + 3) + " index 4, is not enough for " +
                                                   std::to_string(needed)));
    EXPECT_EQ(shortRoom.index, 4u);
    // The refusal comes before any write: the filler is untouched, and the cursor stays at 4.
    EXPECT_EQ(buffer, Bytes(static_cast<size_t>(needed + 3), 0xEE));

    // The aux serializer checks the same on its own.
    SerializeAuxInfo aux = Aux(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, 1, {1}, 1);
    auto serializer = aux.GetSerializer();
    ASSERT_NE(serializer, nullptr);
    // Cleared because the request's own refusal above already logged "buf is null".
    m_log.Clear();
    yx::SerializeInfo auxNone{nullptr, 100, 0};
    EXPECT_EQ(serializer->Serialize(auxNone), -1);
    // An entry with one frame needs 16 + (8 + 4) + 3 * (8 + 8) = 76 bytes, so 47 is too small.
    Bytes small(47, 0);
    yx::SerializeInfo auxShort{small.data(), small.size(), 0};
    EXPECT_EQ(serializer->Serialize(auxShort), -1);
    EXPECT_TRUE(m_log.InOrder({"buf is null", "size 47 index 0, is not enough for 76"}));
}

TEST_F(QireCaptureRequestTest, AddBufferIgnoresIdZeroAndZeroesThePadding)
{
    QireCaptureRequest request;
    request.m_reqType = 1;
    request.AddBuffer(2, 0);
    EXPECT_TRUE(request.GetBufferIdentifies().empty());
    request.AddBuffer(2, 77);
    auto ids = request.GetBufferIdentifies();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].type, 2u);
    // Padding is part of the 16 bytes stored per buffer, so a stray value here would change the
    // record.
    EXPECT_EQ(ids[0].padding, 0u);
    EXPECT_EQ(ids[0].bufferId, 77u);
}

TEST_F(QireCaptureRequestTest, GetBuffersDependsOnTheRequestType)
{
    QireCaptureRequest request;
    // Ids 101 to 103 are added buffers and 201 and 202 belong to aux entries, so each answer shows
    // its source.
    request.AddBuffer(1, 101);
    request.AddBuffer(2, 102);
    request.AddBuffer(1, 103);
    request.SetSerializeInfos(
        {Aux(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, 201, {0}, 1),
         Aux(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, 202, {0}, 1)});
    struct Case {
        uint32_t reqType;
        std::vector<uint64_t> ofType1;
        std::vector<uint64_t> all;
    };
    const std::vector<Case> cases = {
        {1, {101, 103}, {101, 102, 103}},  // CAP
        {3, {101, 103}, {101, 102, 103}},
        {2, {}, {201, 202}},  // VID: the aux entries' ids
        {0, {}, {201, 202}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reqType);
        // Only the request type changes between cases. The source is therefore chosen when
        // GetBuffers is called, and what was added earlier stays stored.
        request.m_reqType = c.reqType;
        EXPECT_EQ(request.GetBuffers(1), c.ofType1);
        EXPECT_EQ(request.GetBuffers(), c.all);
    }
}

// With two entries of one kind, the id and the vectors come from different entries: id 31 from the
// first, offsets from the entry with id 33. GetSerializeAddrInfo instead walks the entries until
// one holds the index.
TEST_F(QireCaptureRequestTest, FirstEntryOfAKindAnswersIdsLastAnswersVectors)
{
    QireCaptureRequest request;
    SerializeAuxInfo first =
        Aux(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, 31, {0, 1, 2}, 100);
    SerializeAuxInfo other = Aux(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, 32, {5}, 1);
    SerializeAuxInfo last =
        Aux(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, 33, {2, 3}, 500);
    request.SetSerializeInfos({first, other, last});

    EXPECT_EQ(request.GetBufferId(SerializeBufferType::SERIALIZE_FRAME), 31u);
    EXPECT_EQ(request.GetCompressType(SerializeBufferType::SERIALIZE_FRAME), BufferCompressType::COMPRESS_ZLIB);
    EXPECT_EQ(request.GetOffsets(SerializeBufferType::SERIALIZE_FRAME), last.m_addrOffset);
    EXPECT_EQ(request.GetFrameIndices(SerializeBufferType::SERIALIZE_FRAME), last.m_frameIndex);
    EXPECT_EQ(request.GetFrameTimeStamps(SerializeBufferType::SERIALIZE_FRAME), last.m_timeStamp);

    // Absent kind: 0, uncompressed, empty.
    EXPECT_EQ(request.GetBufferId(SerializeBufferType::SERIALIZE_STAT_INFO), 0u);
    EXPECT_EQ(request.GetCompressType(SerializeBufferType::SERIALIZE_STAT_INFO), BufferCompressType::COMPRESS_NONE);
    EXPECT_TRUE(request.GetOffsets(SerializeBufferType::SERIALIZE_STAT_INFO).empty());
    EXPECT_TRUE(request.GetFrameIndices(SerializeBufferType::SERIALIZE_STAT_INFO).empty());
    EXPECT_TRUE(request.GetFrameTimeStamps(SerializeBufferType::SERIALIZE_STAT_INFO).empty());

    struct Case {
        unsigned int index;
        bool found;
        uint64_t ts;  // from the first entry holding the index
    };
    // Index 2 is in both entries, and 100 + 66 = 166 shows that the first one wins; the last would
    // give 566. Index 3 is missing from the first, so the search goes on to the last and finds
    // 599.
    for (const Case &c :
         {Case{2, true, 100 + 2 * 33}, Case{3, true, 500 + 3 * 33}, Case{1, true, 100 + 33}, Case{9, false, 0}}) {
        SCOPED_TRACE(c.index);
        // Distinct non-zero starting values make it visible that a failed search leaves all three
        // outputs as they were.
        uint64_t ts = 1;
        uint64_t offset = 2;
        uint64_t size = 3;
        EXPECT_EQ(request.GetSerializeAddrInfo(SerializeBufferType::SERIALIZE_FRAME, c.index, ts, offset, size),
                  c.found);
        if (c.found) {
            EXPECT_EQ(ts, c.ts);
            EXPECT_EQ(size, 4000u + c.index);
        } else {
            EXPECT_EQ(ts, 1u);
            EXPECT_EQ(offset, 2u);
            EXPECT_EQ(size, 3u);
        }
    }
    // In this message `index` is the frame asked for and `frameIndex` its position in the entry:
    // frame 3 is at position 1 of {2, 3}.
    EXPECT_TRUE(m_log.Has(platform::LOG_DEBUG,
                          "find serialize addr info, type: 4, index: 3, timestamp:599, "
                          "addr:17288, frameIndex 1, addrSize:4003"));
}

TEST_F(QireCaptureRequestTest, UnequalParallelVectorsAreNeverReadPastTheirEnd)
{
    QireCaptureRequest request;
    SerializeAuxInfo aux;
    aux.m_serializeType = SerializeBufferType::SERIALIZE_FRAME;
    aux.m_frameIndex = {0, 1, 2, 3};
    // Three lengths shorter than the index list, each different. Position 0 exists in all four
    // vectors, so frame 0 is found; position 2 has a timestamp but no offset or size, so frame 2
    // is reported as not found.
    aux.m_timeStamp = {10, 11, 12};
    aux.m_addrOffset = {20};
    aux.m_addrSize = {30, 31};
    request.SetSerializeInfos({aux});
    uint64_t ts = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    EXPECT_TRUE(request.GetSerializeAddrInfo(SerializeBufferType::SERIALIZE_FRAME, 0, ts, offset, size));
    EXPECT_EQ(offset, 20u);
    EXPECT_FALSE(request.GetSerializeAddrInfo(SerializeBufferType::SERIALIZE_FRAME, 2, ts, offset, size));
}

// The only test of this binary that builds the debug-switch singleton, so it
// reads this test's file also when the whole binary runs in one process.
TEST_F(QireCaptureRequestTest, PrintInfoDumpsTheRecordWhileTheSwitchIsOn)
{
    // Has to be written before the first GetInstance call, since the switches are read when the
    // singleton is first used.
    WriteFile("/chip_prod/etc/camera/stage_video/config.xml",
              "<StageVideoConfig><DebugEnable><Item name=\"QirLogEnable\" value=\"1\"/></DebugEnable>"
              "</StageVideoConfig>");
    QireCaptureRequest request;
    request.SetFeatureId("night");
    request.m_deviceId = 4;
    request.m_version = "v9";
    request.m_reqType = 1;
    SerializeAuxInfo aux;
    aux.m_serializeType = SerializeBufferType::SERIALIZE_STAT_INFO;
    aux.m_compressType = BufferCompressType::COMPRESS_ZLIB;
    aux.m_bufferId = 55;
    aux.m_frameIndex = {6, 7};
    // One timestamp for two frames, and no offsets or sizes: the dump goes by the frame indices
    // and prints 0 where a vector has no value at that position.
    aux.m_timeStamp = {60};
    request.SetSerializeInfos({aux});
    ASSERT_TRUE(yx::Singleton<yx::QirDebugEnable>::GetInstance().IsQirLogEnable());
    // Drops what was logged while the switches were read, because the whole list of info messages
    // is compared below.
    m_log.Clear();
    request.PrintInfo();
    EXPECT_EQ(m_log.Messages(platform::LOG_INFO),
              (std::vector<std::string>{
                  "begin to print info",
                  "QireCaptureRequest, FeatureId:night",
                  "QireCaptureRequest, m_deviceId:4",
                  "QireCaptureRequest, version:v9",
                  "QireCaptureRequest, m_reqType:1",
                  "QireCaptureRequest, serializeInfo bufferType :7",
                  "QireCaptureRequest, serializeInfo compressType:1",
                  "QireCaptureRequest, serializeInfo BufferId:55",
                  "QireCaptureRequest, serializeInfo frameIndex size:2, timeStamp.size:1 , addrOffset.size:0",
                  "QireCaptureRequest, serializeInfo frameIndex :6, timeStamp:60, addrOffset:0, addrSize:0",
                  "QireCaptureRequest, serializeInfo frameIndex :7, timeStamp:0, addrOffset:0, addrSize:0",
                  "print info end",
              }));
}

TEST_F(QireCaptureRequestTest, ResetEmptiesTheFrameVectorsOnly)
{
    SerializeAuxInfo aux = Aux(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, 8, {1, 2}, 5);
    // Kind, compression and buffer id survive, so the entry still describes the same data file but
    // lists no frames.
    aux.Reset();
    EXPECT_TRUE(aux.GetFrameIndices().empty());
    EXPECT_TRUE(aux.GetTimeStamps().empty());
    EXPECT_TRUE(aux.GetAddrOffsets().empty());
    EXPECT_TRUE(aux.GetAddrSizes().empty());
    EXPECT_EQ(aux.m_serializeType, SerializeBufferType::SERIALIZE_FRAME);
    EXPECT_EQ(aux.m_compressType, BufferCompressType::COMPRESS_ZLIB);
    EXPECT_EQ(aux.m_bufferId, 8u);
}

TEST_F(QireCaptureRequestTest, SystemVersionComesFromItsParameter)
{
    // Relies on the parameter being unset when the test starts. A failed read gives an empty
    // string and an error line.
    EXPECT_EQ(QireCaptureRequest::GetSystemVersion(), "");
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "get key const.product.software.version failed"));
    platform::Parameters::Set("const.product.software.version", "ALN-AL00 5.0.0.128");
    // The second call sees the new value, so the earlier failure must not be remembered.
    EXPECT_EQ(QireCaptureRequest::GetSystemVersion(), "ALN-AL00 5.0.0.128");
}

}  // namespace
