/*
 * Checks the stored-frame format from both ends: frames built by the writer must parse back
 * unchanged, and damaged copies of a good frame must be refused. The writer signals refusal with
 * an empty vector, the parser with -1 and a null payload pointer. A patterned pixel buffer feeds
 * both directions, and the malformed cases patch single header fields or change the length of an
 * otherwise valid frame.
 */
#include "host/ips-server/IpsFrameFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/DeviceTest.h"

namespace ImageEnhance {
namespace {

class IpsFrameFormatTest : public testsupport::DeviceTest {};

std::vector<uint8_t> Pattern(size_t size)
{
    // The step of 7 is odd, so the values repeat only after 256 bytes (3, 10, 17, ...), and pixels
    // shifted by a few bytes do not compare equal.
    std::vector<uint8_t> pixels(size);
    for (size_t i = 0; i < size; ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return pixels;
}

TEST_F(IpsFrameFormatTest, WrittenFramesParseBackWithTheirPixels)
{
    struct Case {
        IpsPixelFormat format;
        uint32_t width;
        uint32_t height;
        uint64_t payload;
    };
    // GREY8 takes one byte per pixel, 3 * 5 = 15. NV21 takes one and a half, 4 * 2 * 3 / 2 = 12.
    const Case cases[] = {
        {IpsPixelFormat::GREY8, 3, 5, 15},
        {IpsPixelFormat::NV21, 4, 2, 12},
        {IpsPixelFormat::NV21, 640, 480, 460800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        ASSERT_EQ(IpsFrameFormat::PayloadSize(c.format, c.width, c.height), c.payload);
        const std::vector<uint8_t> pixels = Pattern(c.payload);
        const std::vector<uint8_t> stored = IpsFrameFormat::Write(c.format, c.width, c.height, pixels);
        ASSERT_EQ(stored.size(), IPS_FRAME_HEADER_SIZE + c.payload);
        // The header is little-endian with the magic first.
        EXPECT_EQ(std::memcmp(stored.data(), "IPSF", 4), 0);

        IpsFrameHeader header;
        const uint8_t *payload = nullptr;
        ASSERT_EQ(IpsFrameFormat::Parse(stored.data(), stored.size(), header, payload), 0);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.format, static_cast<uint32_t>(c.format));
        EXPECT_EQ(header.payloadSize, c.payload);
        // Parse hands back a pointer into the stored bytes, not a copy, so the payload is readable
        // only while that buffer lives.
        ASSERT_EQ(payload, stored.data() + IPS_FRAME_HEADER_SIZE);
        EXPECT_EQ(std::vector<uint8_t>(payload, payload + c.payload), pixels);
    }
}

TEST_F(IpsFrameFormatTest, WriterRefusesPixelsThatDoNotFitTheGeometry)
{
    EXPECT_TRUE(IpsFrameFormat::Write(IpsPixelFormat::GREY8, 2, 2, std::vector<uint8_t>(3)).empty());
    EXPECT_TRUE(IpsFrameFormat::Write(IpsPixelFormat::GREY8, 0, 2, {}).empty());
    // Nine bytes is exactly 3 * 2 * 3 / 2, so only the odd width can be the reason for refusal.
    EXPECT_TRUE(IpsFrameFormat::Write(IpsPixelFormat::NV21, 3, 2, std::vector<uint8_t>(9)).empty());
    EXPECT_TRUE(IpsFrameFormat::Write(static_cast<IpsPixelFormat>(9), 2, 2, std::vector<uint8_t>(4)).empty());
}

void PutU32At(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
    // Low byte first whatever the host's byte order: 0x80000000 becomes 0, 0, 0, 0x80. The caller
    // must make sure four bytes exist at the offset.
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

TEST_F(IpsFrameFormatTest, ParserRefusesEveryMalformedFrame)
{
    const std::vector<uint8_t> good = IpsFrameFormat::Write(IpsPixelFormat::NV21, 4, 2, Pattern(12));
    ASSERT_FALSE(good.empty());
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> corrupt;
    };
    // Width is patched at byte 4, height at 8, format at 12 and the 64-bit payload size at 16. A 1
    // at offset 20 makes that size 2^32 + 12, which a check of the low word alone would accept.
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t> &b) { b.clear(); }},
        {"header cut", [](std::vector<uint8_t> &b) { b.resize(IPS_FRAME_HEADER_SIZE - 1); }},
        {"payload cut", [](std::vector<uint8_t> &b) { b.pop_back(); }},
        {"trailing bytes", [](std::vector<uint8_t> &b) { b.push_back(0); }},
        {"bad magic", [](std::vector<uint8_t> &b) { b[0] ^= 0xFF; }},
        {"zero width", [](std::vector<uint8_t> &b) { PutU32At(b, 4, 0); }},
        {"odd NV21 width", [](std::vector<uint8_t> &b) { PutU32At(b, 4, 3); }},
        {"huge height", [](std::vector<uint8_t> &b) { PutU32At(b, 8, 0x80000000u); }},
        {"unknown format", [](std::vector<uint8_t> &b) { PutU32At(b, 12, 99); }},
        {"grey reading of NV21 bytes", [](std::vector<uint8_t> &b) { PutU32At(b, 12, 1); }},
        {"payload size lies", [](std::vector<uint8_t> &b) { PutU32At(b, 16, 11); }},
        {"payload size high word", [](std::vector<uint8_t> &b) { PutU32At(b, 20, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.corrupt(bytes);
        IpsFrameHeader header;
        // Starts non-null so that the check below proves Parse cleared it; the value is never
        // dereferenced.
        const uint8_t *payload = reinterpret_cast<const uint8_t *>(1);
        EXPECT_EQ(IpsFrameFormat::Parse(bytes.data(), bytes.size(), header, payload), -1);
        EXPECT_EQ(payload, nullptr);
    }
    IpsFrameHeader header;
    const uint8_t *payload = nullptr;
    EXPECT_EQ(IpsFrameFormat::Parse(nullptr, good.size(), header, payload), -1);
}

}  // namespace
}  // namespace ImageEnhance
