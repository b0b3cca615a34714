#include "common/DecimalNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Each row is one spelling that the store's names, the release delay of the
// configuration and the tools' numbers read alike.
TEST(DecimalNumberTest, OneSpellingPerNumberWithinSixtyFourBits)
{
    struct Case {
        std::string text;
        bool valid;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"15000000000", true, 15000000000ULL},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"00", false, 0},
        {"05", false, 0},
        {"018446744073709551615", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12ms", false, 0},
        {"0x10", false, 0},
        {std::string("5\0", 2), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        uint64_t value = 42;
        EXPECT_EQ(yx::DecimalNumber::Parse(c.text, value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 42u);
    }
}

}  // namespace
