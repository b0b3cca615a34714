/*
 * Runs one function that declares a scoped logger and then a scoped timer, and checks the five log
 * lines this gives, the function's own in the middle.
 */
#include <gtest/gtest.h>

#include "common/ScopedLogger.h"
#include "common/ScopedTimer.h"
#include "tests/support/LogCapture.h"

namespace {

void Operation()
{
    YX_SCOPED_LOGGER();
    // Declared after the logger and so destroyed before it, which puts the "end" line ahead of
    // "exit".
    YX_SCOPED_TIMER();
    IPS_LOGI("inside");
}

TEST(ScopedHelpersTest, EnterBeginThenEndExitWithTheScopesPrefix)
{
    testsupport::LogCapture log;
    Operation();
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].message, "enter");
    EXPECT_EQ(lines[1].message, "begin");
    EXPECT_EQ(lines[2].message, "inside");
    EXPECT_EQ(lines[3].message.rfind("end, cost time: ", 0), 0u);
    // The measured time varies, so only the text around it is compared.
    EXPECT_EQ(lines[3].message.substr(lines[3].message.size() - 3), " us");
    EXPECT_EQ(lines[4].message, "exit");
    for (const auto &line : lines) {
        EXPECT_EQ(line.prefix.rfind("ScopedHelpers_test:", 0), 0u);
        EXPECT_NE(line.prefix.find(" Operation() "), std::string::npos);
        EXPECT_EQ(line.level, platform::LOG_INFO);
    }
}

}  // namespace
