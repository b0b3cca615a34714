/*
 * Checks how a trace that may have stopped in the middle of an event becomes a valid JSON array,
 * and how it reaches its final path. Events are first written to a working file; closing repairs
 * their text and publishes it only if the target name is still free.
 */
#include "tools/enhance-host/TraceFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DeviceTest.h"

namespace enhancehost {
namespace {

TEST(TraceFileTest, ClosedKeepsEveryWholeEventAndDropsOneCutShort)
{
    const std::string a = R"({"name":"A","ph":"B","ts":1})";
    const std::string b = R"({"name":"","ph":"E","ts":2})";
    struct Case {
        const char *what;
        std::string events;
        size_t count;
    };
    // The sixth case ends with the brace that closes its arguments, not the event, so looking for
    // a last closing brace is not enough. An array that is already closed must not be closed
    // twice.
    const std::vector<Case> cases = {
        {"nothing written", "", 0},
        {"only the opening", "[", 0},
        {"two events", "[\n" + a + ",\n" + b, 2},
        {"an event being written", "[\n" + a + ",\n" + b + ",\n{\"name\":\"C", 2},
        {"a separator being written", "[\n" + a + ",", 1},
        {"an event cut after its arguments", "[\n" + a + ",\n{\"name\":\"C\",\"ph\":\"b\",\"args\":{\"request\":1}", 1},
        {"a closed array", "[\n" + a + ",\n" + b + "\n]\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With exceptions off, bad JSON comes back as a discarded value, which is not an array and
        // so fails the next check with the text shown.
        nlohmann::json json = nlohmann::json::parse(TraceFile::Closed(c.events), nullptr, false);
        ASSERT_TRUE(json.is_array()) << TraceFile::Closed(c.events);
        EXPECT_EQ(json.size(), c.count);
    }
}

}  // namespace
}  // namespace enhancehost

namespace enhancehost {
namespace {

class TraceFileFilesTest : public testsupport::DeviceTest {};

// The working file is ours alone; the trace is linked in whole when closed
// and never over a file that appeared meanwhile.
TEST_F(TraceFileFilesTest, CloseWritesANewFileAndNeverReplacesOne)
{
    for (bool taken : {false, true}) {
        const std::string path = Path(taken ? "/taken.json" : "/trace.json");
        std::string error;
        std::unique_ptr<TraceFile> trace = TraceFile::Create(path, error);
        ASSERT_NE(trace, nullptr) << error;
        // The working name must not be simply the target plus a suffix.
        EXPECT_NE(trace->WorkingPath(), path + ".events");
        {
            // The scope ends the stream, so the events are flushed to disk before the trace is
            // closed.
            std::ofstream events(trace->WorkingPath());
            // The comma left at the end must be gone from the published file.
            events << R"([{"name":"A","ph":"B","ts":1},)";
        }
        if (taken) {
            // Written after Create succeeded, so only the check made when closing can notice it.
            WriteFile("/taken.json", "someone else's");
        }
        EXPECT_EQ(trace->Close(error), taken ? -1 : 0) << error;
        // Kept as a copy, because the trace object is destroyed on the next line and the path is
        // still needed.
        const std::string working = trace->WorkingPath();
        trace.reset();
        // The working file goes away whether or not publishing succeeded.
        EXPECT_FALSE(std::filesystem::exists(working));
        EXPECT_EQ(ReadFile(taken ? "/taken.json" : "/trace.json"),
                  taken ? "someone else's" : "[{\"name\":\"A\",\"ph\":\"B\",\"ts\":1}\n]\n");
    }
}

}  // namespace
}  // namespace enhancehost
