/*
 * Covers logging from the format string to the written line. Format rewriting and the argument
 * check are constant expressions, so static_assert tests them and a break there stops the build.
 * The fixture tests log through the macros and read the lines back from a capture, split into
 * prefix, message, level, domain and tag. The last test installs a file sink by hand instead and
 * reads its file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FileLogSink.h"
#include "platform/Log.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::logfmt::ArgTypes;
using platform::logfmt::CheckFormat;
using platform::logfmt::FileStem;
using platform::logfmt::RewriteFormat;

// Compares C strings in a constant expression. The loop stops at the first difference or at the
// end of a, so the last comparison is true only when both end together: "ab" against "abc" stops
// at the terminator against 'c' and gives false.
constexpr bool Equal(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The rewriting and the argument check run at compile time.
static_assert(Equal(RewriteFormat("uuID=%{public}lu, name=%{public}s").text, "uuID=%lu, name=%s"));
// The doubled percent sign has to stay doubled; only the braced part is dropped.
static_assert(Equal(RewriteFormat("100%% done %{public}d").text, "100%% done %d"));
static_assert(Equal(RewriteFormat("%{private}zu and %d").text, "%zu and %d"));
static_assert(Equal(RewriteFormat("no conversions").text, "no conversions"));
static_assert(Equal(FileStem("/a/b/ScheduleCtrler.cpp").text, "ScheduleCtrler"));
static_assert(Equal(FileStem("Type2InstMap.h").text, "Type2InstMap"));

// decltype passes on just the types of the arguments, so the check needs no argument values.
static_assert(CheckFormat("%{public}s", decltype(ArgTypes("text")){}));
static_assert(CheckFormat("%{public}lu %{public}d", decltype(ArgTypes(uint64_t{1}, 2)){}));
static_assert(CheckFormat("%{public}zu %{public}lld", decltype(ArgTypes(size_t{1}, 2LL)){}));
static_assert(!CheckFormat("%{public}s", decltype(ArgTypes(std::string("x"))){}), "std::string is not a C string");
static_assert(!CheckFormat("%{public}d", decltype(ArgTypes(uint64_t{1})){}), "64-bit value for a 32-bit conversion");
static_assert(!CheckFormat("%{public}lu", decltype(ArgTypes(1)){}), "32-bit value for a 64-bit conversion");
static_assert(!CheckFormat("%{public}d %{public}d", decltype(ArgTypes(1)){}), "missing argument");
static_assert(!CheckFormat("%{public}d", decltype(ArgTypes(1, 2)){}), "extra argument");
static_assert(!CheckFormat("%n", decltype(ArgTypes(1)){}), "%n is refused");

// Logged below without a cast: an enumerator with a uint32_t base has to be accepted for %u and
// print as its number, 7.
enum class Kind : uint32_t { A = 7 };

// gtest builds a new fixture object for each test, so each starts with its own capture.
class LogTest : public ::testing::Test {
protected:
    testsupport::LogCapture m_log;
};

TEST_F(LogTest, LinesCarryFileLineAndFunctionPrefix)
{
    // Has to stay directly above the log call: the expected prefix uses this line's number plus
    // one, so anything put between the two breaks the test.
    int line = __LINE__ + 1;
    IPS_LOGI("uuID=%{public}lu, kind=%{public}u, name=%{public}s", uint64_t{18446744073709551615u}, Kind::A, "x");
    auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prefix, "Log_test:" + std::to_string(line) + " TestBody() ");
    // The largest uint64_t shows that all 64 bits reach the output.
    EXPECT_EQ(lines[0].message, "uuID=18446744073709551615, kind=7, name=x");
    EXPECT_EQ(lines[0].level, platform::LOG_INFO);
    EXPECT_EQ(lines[0].domain, 0xD002BA6u);
    EXPECT_EQ(lines[0].tag, "IPS_PLATFORM");
}

TEST_F(LogTest, LevelsAndOtherDomain)
{
    IPS_LOGD("d");
    IPS_LOGW("w");
    IPS_LOGE("e");
    IPS_LOGF("f");
    // This form takes level, domain and tag from the call instead of the defaults checked in the
    // test above.
    IPS_LOG_DOMAIN_TAG(platform::LOG_FATAL, 0xD002BA3, "IPS", "fatal crash for timeout %{public}lu, msg=%{public}s.",
                       uint64_t{5}, "timeout5");
    auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].level, platform::LOG_DEBUG);
    EXPECT_EQ(lines[1].level, platform::LOG_WARN);
    EXPECT_EQ(lines[2].level, platform::LOG_ERROR);
    EXPECT_EQ(lines[3].level, platform::LOG_FATAL);
    EXPECT_EQ(lines[4].domain, 0xD002BA3u);
    EXPECT_EQ(lines[4].tag, "IPS");
    EXPECT_EQ(lines[4].message, "fatal crash for timeout 5, msg=timeout5.");
}

TEST_F(LogTest, BelowThresholdIsNotWrittenAndArgumentsAreNotEvaluated)
{
    platform::Log::SetThreshold(platform::LOG_WARN);
    int evaluated = 0;
    // Counts its own calls, so a count of 0 shows that the macro tests the level before it
    // evaluates its arguments.
    auto touch = [&evaluated] { return ++evaluated; };
    IPS_LOGI("value %{public}d", touch());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(m_log.Messages().empty());
}

// The guard logs the text of its condition with the return value and leaves the function, so a
// null p never reaches the dereference.
int GuardReturnsValue(int *p)
{
    IPS_CHECK_RETURN_RET(p == nullptr, -1);
    return *p;
}

void GuardReturns(bool &reached, bool fail)
{
    IPS_CHECK_RETURN(fail);
    reached = true;
}

TEST_F(LogTest, GuardFormsLogTheConditionText)
{
    EXPECT_EQ(GuardReturnsValue(nullptr), -1);
    bool reached = false;
    GuardReturns(reached, true);
    EXPECT_FALSE(reached);
    IPS_CHECK_LOG(1 + 1 == 2);
    EXPECT_EQ(m_log.Messages(platform::LOG_ERROR),
              (std::vector<std::string>{"p == nullptr is true, return -1!", "fail is true!", "1 + 1 == 2 is true!"}));
    int v = 3;
    // Drops the three lines logged so far, so that the empty check below covers only a guard whose
    // condition is false.
    m_log.Clear();
    EXPECT_EQ(GuardReturnsValue(&v), 3);
    EXPECT_TRUE(m_log.Messages().empty());
}

TEST_F(LogTest, AddressHelperKeepsLow24Bits)
{
    // Six hex digits are 24 bits, so 0x7FFF12ABCDEF is cut to 0xABCDEF.
    EXPECT_EQ(platform::LogAddr(reinterpret_cast<void *>(0x7FFF12ABCDEFul)), 0xABCDEFul);
    EXPECT_EQ(platform::LogAddr(nullptr), 0ul);
}

TEST_F(LogTest, LongMessageIsCutNotOverrun)
{
    std::string big(4000, 'x');
    IPS_LOGI("%{public}s", big.c_str());
    auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Prefix and message share the limit of 1024. The search below then shows that what is left of
    // the message is only x, with no stray bytes at the cut.
    EXPECT_LT(lines[0].prefix.size() + lines[0].message.size(), 1024u);
    EXPECT_EQ(lines[0].message.find_first_not_of('x'), std::string::npos);
}

TEST(FileLogSinkTest, WritesOneLinePerCallWithHeader)
{
    // mkstemp overwrites the X characters in place, so this must be a writable array, not a
    // pointer to a literal.
    char path[] = "/tmp/ips-log-sink-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the sink gets the path, not the descriptor.
    close(fd);
    {
        platform::FileLogSink sink(path);
        ASSERT_TRUE(sink.IsOpen());
        platform::Log::SetSink(&sink);
        platform::Log::SetThreshold(platform::LOG_INFO);
        IPS_LOGW("first %{public}d", 1);
        IPS_LOGI("second");
        // The log was given the address of a local object, so it is detached before the scope ends
        // and destroys the sink. The file is read only after that.
        platform::Log::SetSink(nullptr);
    }
    std::ifstream in(path);
    std::string first;
    std::string second;
    std::getline(in, first);
    std::getline(in, second);
    unlink(path);
    // "MM-DD HH:MM:SS.mmm   pid   tid L D002BA6/IPS_PLATFORM: Log_test:N TestBody() first 1"
    EXPECT_NE(first.find(" W D002BA6/IPS_PLATFORM: Log_test:"), std::string::npos) << first;
    EXPECT_NE(first.find(" TestBody() first 1"), std::string::npos) << first;
    EXPECT_NE(first.find(std::to_string(getpid())), std::string::npos) << first;
    EXPECT_NE(second.find(" I D002BA6/IPS_PLATFORM: "), std::string::npos) << second;
}

}  // namespace
