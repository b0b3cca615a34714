/*
 * Checks the return codes and buffer contents of memcpy_s, snprintf_s and sscanf_s, including that
 * a refused copy leaves its destination as it was; the tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/SecureC.h"

namespace {

TEST(SecureCTest, MemcpyCopiesWithinBounds)
{
    char dest[8] = {};
    EXPECT_EQ(memcpy_s(dest, sizeof(dest), "abcdefgh", 8), EOK);
    EXPECT_EQ(std::memcmp(dest, "abcdefgh", 8), 0);
    EXPECT_EQ(memcpy_s(dest, sizeof(dest), "x", 0), EOK);
}

TEST(SecureCTest, MemcpyFailuresWriteNothing)
{
    struct Case {
        const char *name;
        size_t destMax;
        size_t count;
        bool nullDest;
        bool nullSrc;
        int expected;
    };
    const Case cases[] = {
        {"count above room", 4, 5, false, false, ERANGE},
        {"null destination", 8, 4, true, false, EINVAL},
        {"null source", 8, 4, false, true, EINVAL},
    };
    for (const auto &c : cases) {
        // Larger than any destMax in the table, so a stray write would land inside the array and
        // show as a changed dot.
        char guard[16];
        std::memset(guard, '.', sizeof(guard));
        const char src[16] = "0123456789abcde";
        int rc = memcpy_s(c.nullDest ? nullptr : guard, c.destMax, c.nullSrc ? nullptr : src, c.count);
        EXPECT_EQ(rc, c.expected) << c.name;
        for (char ch : guard) {
            EXPECT_EQ(ch, '.') << c.name;
        }
    }
    char buf[16] = "0123456789";
    // Bytes 0 to 3 go to 2 to 5 and share 2 and 3; the room of 10 suffices, so only the overlap
    // can fail.
    EXPECT_EQ(memcpy_s(buf + 2, 10, buf, 4), EOVERLAP);
    EXPECT_STREQ(buf, "0123456789");
}

TEST(SecureCTest, SnprintfReportsTruncationAsFailure)
{
    char out[8];
    EXPECT_EQ(snprintf_s(out, sizeof(out), sizeof(out) - 1, "%s::%s", "ab", "cd"), 6);
    EXPECT_STREQ(out, "ab::cd");
    // "abc::defg" has 9 characters, but out holds 7 and the terminator.
    EXPECT_EQ(snprintf_s(out, sizeof(out), sizeof(out) - 1, "%s::%s", "abc", "defg"), -1);
    EXPECT_EQ(std::strlen(out), 7u);  // cut and terminated inside the buffer
    // The count of 3 cuts before the buffer's end does.
    EXPECT_EQ(snprintf_s(out, sizeof(out), 3, "%d", 12345), -1);
    EXPECT_STREQ(out, "123");
    EXPECT_EQ(snprintf_s(nullptr, 8, 7, "x"), -1);
    EXPECT_EQ(snprintf_s(out, 0, 7, "x"), -1);
}

TEST(SecureCTest, SscanfReadsNumbersAndRefusesTextConversions)
{
    unsigned value = 0;
    EXPECT_EQ(sscanf_s("guard thermal:[64]", "guard thermal:[%u", &value), 1);
    EXPECT_EQ(value, 64u);
    EXPECT_EQ(sscanf_s("thermal 64", "guard thermal:[%u", &value), 0);
    char word[4];
    // Refused although "%3s" and its terminator would fit into word.
    EXPECT_EQ(sscanf_s("abc", "%3s", word), -1);
}

}  // namespace
