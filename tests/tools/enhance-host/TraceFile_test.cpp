#include "tools/enhance-host/TraceFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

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
    const std::vector<Case> cases = {
        {"nothing written", "", 0},
        {"only the opening", "[", 0},
        {"two events", "[\n" + a + ",\n" + b, 2},
        {"an event being written", "[\n" + a + ",\n" + b + ",\n{\"name\":\"C", 2},
        {"a separator being written", "[\n" + a + ",", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json json = nlohmann::json::parse(TraceFile::Closed(c.events), nullptr, false);
        ASSERT_TRUE(json.is_array()) << TraceFile::Closed(c.events);
        EXPECT_EQ(json.size(), c.count);
    }
}

}  // namespace
}  // namespace enhancehost
