/*
 * Pins down the byte layout and the failure behaviour of the yx read and write functions by
 * comparing them with wire bytes built by hand. Le and Cat assemble those bytes, Encode runs the
 * writer and cuts its buffer at the cursor, and Reader wraps bytes for the reading side. Both
 * directions move a cursor, info.index, which the tests also check after failures because the next
 * value starts there. Error lines collect in the fixture's log capture, so loops that match them
 * clear it between cases.
 */
#include "serialize/serialize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Shifting the number instead of copying its memory puts the low byte first on any host:
// Le(0x01020304, 4) gives 04 03 02 01. Bits above the width are dropped. The width must not exceed
// 8, since shifting a 64-bit value by 64 is undefined.
Bytes Le(uint64_t value, size_t width)
{
    Bytes out;
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Repeats the reader's range error word for word, so a change to that message must be made here
// too. The size is that of the whole buffer, not of what is left after the cursor.
std::string RangeLine(const std::string &name, uint64_t index, uint64_t count, uint64_t size)
{
    return "name=" + name + " out of range! index=" + std::to_string(index) + ", count=" + std::to_string(count) +
           ", size=" + std::to_string(size);
}

// The result is cut at the cursor, so a writer that moves it too far or too little shows up as a
// length difference, with 0xEE bytes in the surplus. EXPECT is used because ASSERT needs a
// function returning void. The capacity must hold the whole encoded value.
template <class T>
Bytes Encode(const T &value, size_t capacity = 256)
{
    Bytes buffer(capacity, 0xEE);
    yx::SerializeInfo info{buffer.data(), buffer.size(), 0};
    EXPECT_EQ(yx::Serialize("v", value, info), 0);
    buffer.resize(static_cast<size_t>(info.index));
    return buffer;
}

// The reader gets a raw pointer into the vector, so callers keep the bytes in a named variable
// that outlives it.
yx::DeserializeInfo Reader(const Bytes &bytes)
{
    return yx::DeserializeInfo{bytes.data(), bytes.size(), 0};
}

class SerializeTest : public ::testing::Test {
protected:
    testsupport::LogCapture m_log;
};

TEST_F(SerializeTest, FixedWidthValuesAreLittleEndianWithoutPadding)
{
    EXPECT_EQ(Encode(int32_t{-2}), Le(0xFFFFFFFEu, 4));
    EXPECT_EQ(Encode(0x01020304u), Le(0x01020304u, 4));
    EXPECT_EQ(Encode(uint64_t{0x1122334455667788ull}), Le(0x1122334455667788ull, 8));
    // Enumerators travel as four-byte numbers, so renumbering one changes the stored format.
    EXPECT_EQ(Encode(yx::SerializeBufferType::SERIALIZE_RAW), Le(8, 4));
    EXPECT_EQ(Encode(yx::BufferCompressType::COMPRESS_ZLIB), Le(1, 4));

    yx::SerializeHeader header;
    header.type = 7;
    header.length = 0xA0B0C0D0u;
    header.crc = 9;
    header.refCount = -1;
    // Setting just the last reserved byte shows two things: the array is written to its end, and
    // its other seven bytes start as zero. The header takes 4 * 4 + 8 = 24 bytes.
    header.reserved[7] = 0x55;
    Bytes expected = Cat({Le(7, 4), Le(0xA0B0C0D0u, 4), Le(9, 4), Le(0xFFFFFFFFu, 4), Le(0, 7), Bytes{0x55}});
    EXPECT_EQ(Encode(header), expected);

    // Several values follow each other with nothing between them.
    Bytes buffer(16, 0);
    yx::SerializeInfo info{buffer.data(), buffer.size(), 0};
    ASSERT_EQ(yx::Serialize("a", 1u, info), 0);
    ASSERT_EQ(yx::Serialize("b", uint64_t{2}, info), 0);
    // 4 + 8 = 12. Aligning the 64-bit value to 8 would have ended at 16.
    EXPECT_EQ(info.index, 12u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), Cat({Le(1, 4), Le(2, 8)}));
}

TEST_F(SerializeTest, HeaderIsReadUncheckedAndUnchanged)
{
    // The type is -1 and the checksum is arbitrary, yet the read succeeds, so judging the fields
    // is left to the caller. The last number is chosen so that its little-endian bytes are 1 to 8
    // in order.
    Bytes wire = Cat({Le(0xFFFFFFFFu, 4), Le(3, 4), Le(0xDEADBEEFu, 4), Le(42, 4), Le(0x0807060504030201ull, 8)});
    yx::SerializeHeader header;
    auto info = Reader(wire);
    ASSERT_EQ(yx::Deserialize("header", header, info), 0);
    EXPECT_EQ(header.type, -1);
    EXPECT_EQ(header.length, 3u);
    EXPECT_EQ(header.crc, 0xDEADBEEFu);
    EXPECT_EQ(header.refCount, 42);
    EXPECT_EQ(header.reserved[0], 1);
    EXPECT_EQ(header.reserved[7], 8);
    EXPECT_EQ(info.index, 24u);
}

TEST_F(SerializeTest, StringsCarryA64BitLengthAndNoTerminator)
{
    EXPECT_EQ(Encode(std::string("abc")), Cat({Le(3, 8), Bytes{'a', 'b', 'c'}}));
    EXPECT_EQ(Encode(std::string()), Le(0, 8));

    // An empty stored string leaves the target untouched.
    std::string target = "keep";
    Bytes empty = Le(0, 8);
    auto info = Reader(empty);
    ASSERT_EQ(yx::Deserialize("s", target, info), 0);
    EXPECT_EQ(target, "keep");
    EXPECT_EQ(info.index, 8u);

    Bytes wire = Cat({Le(2, 8), Bytes{'h', 'i'}});
    auto in = Reader(wire);
    ASSERT_EQ(yx::Deserialize("s", target, in), 0);
    EXPECT_EQ(target, "hi");
}

TEST_F(SerializeTest, VectorsCarryA64BitCount)
{
    EXPECT_EQ(Encode(std::vector<unsigned int>{5, 6}), Cat({Le(2, 8), Le(5, 4), Le(6, 4)}));
    EXPECT_EQ(Encode(std::vector<uint64_t>{}), Le(0, 8));

    // An empty stored vector empties the target.
    std::vector<uint64_t> target{1, 2, 3};
    Bytes empty = Le(0, 8);
    auto info = Reader(empty);
    ASSERT_EQ(yx::Deserialize("v", target, info), 0);
    // This differs from strings, where a stored empty value keeps the old content. Code that
    // reuses a target has to allow for both.
    EXPECT_TRUE(target.empty());

    // A longer target is cut to the stored count.
    std::vector<unsigned int> longer{9, 9, 9, 9};
    Bytes two = Cat({Le(2, 8), Le(5, 4), Le(6, 4)});
    auto in = Reader(two);
    ASSERT_EQ(yx::Deserialize("v", longer, in), 0);
    EXPECT_EQ(longer, (std::vector<unsigned int>{5, 6}));
}

TEST_F(SerializeTest, BufferEndingInsideAValueFailsThatValueOnly)
{
    struct Case {
        const char *what;
        Bytes wire;      // a leading uint32 7, then the damaged value
        uint64_t index;  // cursor when the range check fails
        uint64_t count;  // width the check asked for
    };
    // In the last case 4 + 8 = 12 bytes are consumed, then 5 are asked for while 2 remain. In the
    // first two the cursor is still at 4 and 8 bytes are asked for, with 5 and 3 left.
    const std::vector<Case> cases = {
        {"uint64 cut", Cat({Le(7, 4), Le(1, 5)}), 4, 8},
        {"string length cut", Cat({Le(7, 4), Le(1, 3)}), 4, 8},
        {"string bytes cut", Cat({Le(7, 4), Le(5, 8), Bytes{'a', 'b'}}), 12, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_log.Clear();
        auto info = Reader(c.wire);
        unsigned int first = 0;
        ASSERT_EQ(yx::Deserialize("first", first, info), 0);
        EXPECT_EQ(first, 7u);
        int ret = 0;
        // The case name selects the overload, so a case for another value type needs a branch of
        // its own.
        if (std::string(c.what) == "uint64 cut") {
            uint64_t value = 0;
            ret = yx::Deserialize("damaged", value, info);
        } else {
            std::string value = "before";
            ret = yx::Deserialize("damaged", value, info);
            EXPECT_EQ(value, "before");
        }
        EXPECT_EQ(ret, -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, RangeLine("damaged", c.index, c.count, c.wire.size())))
            << ::testing::PrintToString(m_log.Messages());
        // A failed read is not rolled back to the start of its value: when the string bytes are
        // cut, the cursor stays at 12, behind the length already read.
        EXPECT_EQ(info.index, c.index);
    }
}

TEST_F(SerializeTest, VectorOfThreeWithEightBytesLeftFailsOnTheThirdElement)
{
    // The count 3 passes because it is compared with the 8 bytes left, without multiplying by the
    // element size. Two elements then use up those bytes and the third asks for 4 at index 16.
    Bytes wire = Cat({Le(3, 8), Le(11, 4), Le(12, 4)});
    auto info = Reader(wire);
    std::vector<unsigned int> values;
    EXPECT_EQ(yx::Deserialize("m_frameIndex", values, info), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, RangeLine("m_frameIndex", 16, 4, 16)));
    // The vector was already sized to three when reading stopped, so the target holds partial data
    // after a failure.
    EXPECT_EQ(values, (std::vector<unsigned int>{11, 12, 0}));
    EXPECT_EQ(info.index, 16u);
}

TEST_F(SerializeTest, CountOrLengthBeyondTheDataIsRefusedWithoutWrapping)
{
    // This is 2^64 - 4. Adding it to the cursor 8 wraps to 4, which would pass a plain index +
    // count <= size test against 16.
    const uint64_t huge = std::numeric_limits<uint64_t>::max() - 3;
    struct Case {
        const char *what;
        uint64_t prefix;
    };
    for (const Case &c : {Case{"just too long", 9}, Case{"wraps the index", huge}}) {
        SCOPED_TRACE(c.what);
        m_log.Clear();
        Bytes wire = Cat({Le(c.prefix, 8), Le(0, 8)});
        {
            auto info = Reader(wire);
            std::string s;
            EXPECT_EQ(yx::Deserialize("s", s, info), -1);
            EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, RangeLine("s", 8, c.prefix, 16)));
            EXPECT_TRUE(s.empty());
        }
        {
            auto info = Reader(wire);
            std::vector<uint64_t> v;
            EXPECT_EQ(yx::Deserialize("v", v, info), -1);
            EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, RangeLine("v", 8, c.prefix, 16)));
            // The count is refused before the vector grows, so a damaged prefix cannot cause a
            // huge allocation.
            EXPECT_TRUE(v.empty());
        }
    }

    // A cursor near the top of the range must not wrap past the end either.
    Bytes small = Le(1, 8);
    // Here subtraction wraps as well: 8 - (2^64 - 4) comes out as 12, apparently enough for 8
    // bytes. The cursor itself has to be compared with the size first.
    yx::DeserializeInfo info{small.data(), small.size(), huge};
    uint64_t value = 0;
    EXPECT_EQ(yx::Deserialize("far", value, info), -1);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, RangeLine("far", huge, 8, 8)));
    EXPECT_EQ(info.index, huge);
}

TEST_F(SerializeTest, WriteWithoutRoomFailsAndKeepsTheCursor)
{
    Bytes buffer(10, 0xEE);
    yx::SerializeInfo info{buffer.data(), buffer.size(), 4};
    EXPECT_NE(yx::Serialize("wide", uint64_t{1}, info), 0);
    EXPECT_EQ(info.index, 4u);
    ASSERT_EQ(m_log.Messages(platform::LOG_ERROR).size(), 1u);
    const std::string line = m_log.Messages(platform::LOG_ERROR)[0];
    // The code returned by memcpy_s is left out of the comparison, so the text before and after it
    // is matched separately.
    EXPECT_EQ(line.rfind("name=wide memcpy_s return ", 0), 0u) << line;
    EXPECT_NE(line.find("! index=4, count=8, size=10"), std::string::npos) << line;
    EXPECT_EQ(buffer, Bytes(10, 0xEE));

    // The string's length fits, its bytes do not: the length is written and
    // the failure names the byte count.
    m_log.Clear();
    yx::SerializeInfo s{buffer.data(), buffer.size(), 0};
    EXPECT_NE(yx::Serialize("str", std::string("xyz"), s), 0);
    // The length stays written and the cursor stays behind it, so a caller that wants to retry
    // must restore the cursor itself.
    EXPECT_EQ(s.index, 8u);
    ASSERT_EQ(m_log.Messages(platform::LOG_ERROR).size(), 1u);
    EXPECT_NE(m_log.Messages(platform::LOG_ERROR)[0].find("index=8, count=3, size=10"), std::string::npos);

    // Null buffer and a cursor beyond the end are failures, not wild writes.
    yx::SerializeInfo none{nullptr, 100, 0};
    EXPECT_NE(yx::Serialize("none", 1u, none), 0);
    // 2^64 - 2 plus 4 wraps to 2, which would look like a position inside the ten bytes.
    yx::SerializeInfo past{buffer.data(), buffer.size(), std::numeric_limits<uint64_t>::max() - 1};
    EXPECT_NE(yx::Serialize("past", 1u, past), 0);
    EXPECT_EQ(buffer.size(), 10u);
}

// A record type that cannot derive from ISerializer; its serializer fails
// or is missing on demand.
struct Probe {
    enum class Mode { OK, NO_SERIALIZER, FAIL };
    // Keeps a plain pointer to its probe, which must outlive it. The failure code 5 differs from
    // the library's own -1, so a test can tell whether a serializer's result is passed on
    // unchanged.
    class ProbeSerializer : public yx::ISerializer {
    public:
        explicit ProbeSerializer(Probe *probe) : m_probe(probe) {}
        // Adds to the running size instead of assigning it, so sizes of several objects can be
        // summed in one variable.
        void GetSerializeSize(uint64_t &size) const override { size += 4; }
        int Serialize(yx::SerializeInfo &info) const override
        {
            return m_probe->mode == Mode::FAIL ? 5 : yx::Serialize("probe.value", m_probe->value, info);
        }
        int Deserialize(yx::DeserializeInfo &info) override
        {
            return m_probe->mode == Mode::FAIL ? 5 : yx::Deserialize("probe.value", m_probe->value, info);
        }

    private:
        Probe *m_probe;
    };
    std::unique_ptr<yx::ISerializer> GetSerializer() const
    {
        if (mode == Mode::NO_SERIALIZER) {
            return nullptr;
        }
        // One serializer type serves both directions, and reading writes into the probe, hence the
        // cast. The probe must not be declared const when it is read into.
        return std::make_unique<ProbeSerializer>(const_cast<Probe *>(this));
    }
    Mode mode = Mode::OK;
    unsigned int value = 0;
};

TEST_F(SerializeTest, ObjectsAreWrittenByTheirSerializerWithNothingAround)
{
    std::vector<Probe> probes(2);
    probes[0].value = 3;
    probes[1].value = 4;
    Bytes wire = Encode(probes);
    EXPECT_EQ(wire, Cat({Le(2, 8), Le(3, 4), Le(4, 4)}));

    std::vector<Probe> back;
    auto info = Reader(wire);
    ASSERT_EQ(yx::Deserialize("probes", back, info), 0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].value, 4u);

    struct Case {
        Probe::Mode mode;
        int ret;
        const char *writeLine;
        const char *readLine;
    };
    for (const Case &c :
         {Case{Probe::Mode::NO_SERIALIZER, -1, "name=p GetSerializer failed!", "name=p GetSerializer failed!"},
          Case{Probe::Mode::FAIL, 5, "name=p Serialize failed!", "name=p Deserialize failed!"}}) {
        m_log.Clear();
        Probe probe;
        probe.mode = c.mode;
        Bytes buffer(8, 0);
        yx::SerializeInfo out{buffer.data(), buffer.size(), 0};
        EXPECT_EQ(yx::Serialize("p", probe, out), c.ret);
        yx::DeserializeInfo in{buffer.data(), buffer.size(), 0};
        EXPECT_EQ(yx::Deserialize("p", probe, in), c.ret);
        EXPECT_TRUE(m_log.InOrder({c.writeLine, c.readLine})) << ::testing::PrintToString(m_log.Messages());
    }
}

}  // namespace
