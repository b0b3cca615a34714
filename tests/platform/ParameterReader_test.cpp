/*
 * Checks how stored parameter texts become integers, booleans and strings. The cases set one key,
 * read it back through the reader and compare; a text that cannot be used gives the caller's
 * fall-back, or false and an emptied output for plain text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/Parameter.h"
#include "platform/ParameterReader.h"
#include "tests/support/DeviceTest.h"

namespace {

using platform::ParameterReader;

class ParameterReaderTest : public testsupport::DeviceTest {};

constexpr const char *KEY = "persist.test.reader";

TEST_F(ParameterReaderTest, IntegerBaseRangeAndFallBack)
{
    // The prefix picks the base, so 0x20 is 32 and 010 is octal 8. Leading digits are enough, as
    // 12ab gives 12. Both limits are inside the range: 1000 passes, 1001 gives the fall-back -5.
    struct Case {
        const char *text;
        int64_t expected;
    } const cases[] = {
        {"42", 42},      {"0x20", 32},   {"010", 8},     {" 7", 7},       {"12ab", 12},
        {"abc", -5},     {"", -5},       {"-3", -3},     {"1001", -5},    {"-1001", -5},
        {"99999999999999999999", -5},    {"1000", 1000}, {"-1000", -1000},
    };
    for (const auto &c : cases) {
        platform::Parameters::Set(KEY, c.text);
        EXPECT_EQ(ParameterReader::GetInt(KEY, -5, -1000, 1000), c.expected) << "text \"" << c.text << "\"";
    }
    platform::Parameters::Erase(KEY);
    EXPECT_EQ(ParameterReader::GetInt(KEY, -5, -1000, 1000), -5);
}

TEST_F(ParameterReaderTest, BooleanTextsAndFallBack)
{
    // For a recognised text, def is the opposite of expected, so a fall-back cannot pass for a
    // match. TRUE falls back, as the match is case-sensitive.
    struct Case {
        const char *text;
        bool def;
        bool expected;
    } const cases[] = {
        {"1", false, true},    {"y", false, true},    {"yes", false, true}, {"true", false, true},
        {"on", false, true},   {"0", true, false},    {"n", true, false},   {"no", true, false},
        {"false", true, false}, {"off", true, false}, {"TRUE", false, false}, {"maybe", true, true},
        {"", true, true},      {"2", false, false},
    };
    for (const auto &c : cases) {
        platform::Parameters::Set(KEY, c.text);
        EXPECT_EQ(ParameterReader::GetBool(KEY, c.def), c.expected) << "text \"" << c.text << "\"";
    }
}

TEST_F(ParameterReaderTest, TextIsCopiedWholeOrNotAtAll)
{
    std::string out = "stale";
    platform::Parameters::Erase(KEY);
    EXPECT_FALSE(ParameterReader::GetText(KEY, out));
    EXPECT_EQ(out, "");
    platform::Parameters::Set(KEY, "V1.2.3");
    EXPECT_TRUE(ParameterReader::GetText(KEY, out));
    EXPECT_EQ(out, "V1.2.3");
    // A value that does not fit the platform's buffer is not cut short.
    platform::Parameters::Set(KEY, std::string(ParameterReader::VALUE_LEN, 'x'));
    // out still holds V1.2.3 from the read before, so this failure has to clear it again.
    EXPECT_FALSE(ParameterReader::GetText(KEY, out));
    EXPECT_EQ(out, "");
}

}  // namespace
