/*
 * Turns tracing on into a temporary file, opens one scope, turns tracing off and reads the file
 * back. Tracing is one state for the whole process, so each test switches it off again before it
 * checks the text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/TraceScope.h"
#include "platform/Trace.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TextFile.h"

namespace {

TEST(TraceTest, OffByDefaultAndWritesChromeEventsWhenEnabled)
{
    EXPECT_FALSE(platform::Trace::IsEnabled());
    char path[] = "/tmp/ips-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed, as Enable() takes a path.
    close(fd);
    ASSERT_TRUE(platform::Trace::Enable(path));
    {
        // The inner braces end the scope before Disable(), so its "E" event is still written.
        YX_TRACE_SCOPE("ScheduleCtrler", "ScheduleCommand");
    }
    platform::Trace::Disable();
    std::string json = testsupport::ReadText(path);
    unlink(path);
    EXPECT_EQ(json.rfind("[\n", 0), 0u);
    EXPECT_NE(json.find("\"name\":\"ScheduleCtrler::ScheduleCommand\",\"cat\":\"ips\",\"ph\":\"B\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"ph\":\"E\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"pid\":" + std::to_string(getpid())), std::string::npos);
}

TEST(TraceTest, OverlongNameIsLoggedAndNotTraced)
{
    testsupport::LogCapture log;
    char path[] = "/tmp/ips-trace-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(platform::Trace::Enable(path));
    // 130 characters are more than an event name can hold.
    std::string longName(130, 'a');
    {
        yx::TraceScope scope("Class", longName.c_str());
    }
    platform::Trace::Disable();
    std::string json = testsupport::ReadText(path);
    unlink(path);
    // Just the two brackets: the refused scope leaves neither a "B" event nor a lone "E" event.
    EXPECT_EQ(json, "[\n]\n");
    auto errors = log.Messages(platform::LOG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(longName + " snprintf_s(", 0), 0u);
    EXPECT_NE(errors[0].find(" snprintf_s failed"), std::string::npos);
}

}  // namespace
