#include "platform/Trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TextFile.h"

namespace {

class TraceFile {
public:
    TraceFile()
    {
        int fd = mkstemp(m_path);
        EXPECT_GE(fd, 0);
        close(fd);
    }
    ~TraceFile() { unlink(m_path); }
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    const char *Path() const { return m_path; }

    // The whole file as a strict JSON reader sees it.
    nlohmann::json Parse() const
    {
        const std::string text = testsupport::ReadText(m_path);
        nlohmann::json events = nlohmann::json::parse(text, nullptr, false);
        EXPECT_FALSE(events.is_discarded()) << text;
        EXPECT_TRUE(events.is_array()) << text;
        return events;
    }

private:
    char m_path[32] = "/tmp/ips-trace-XXXXXX";
};

// Every end event closes the latest open begin event of its thread, and no
// section stays open. Returns the section names per thread, in begin order.
std::map<int64_t, std::vector<std::string>> ExpectPairedSections(const nlohmann::json &events)
{
    std::map<int64_t, std::vector<std::string>> open;
    std::map<int64_t, std::vector<std::string>> names;
    for (const auto &event : events) {
        const int64_t tid = event.at("tid").get<int64_t>();
        const std::string phase = event.at("ph").get<std::string>();
        EXPECT_EQ(event.at("pid").get<int64_t>(), getpid());
        EXPECT_TRUE(event.at("ts").is_number());
        if (phase == "B") {
            open[tid].push_back(event.at("name").get<std::string>());
            names[tid].push_back(open[tid].back());
        } else {
            EXPECT_EQ(phase, "E");
            EXPECT_FALSE(open[tid].empty()) << "end without begin on thread " << tid;
            if (!open[tid].empty()) {
                open[tid].pop_back();
            }
        }
    }
    for (const auto &thread : open) {
        EXPECT_TRUE(thread.second.empty()) << thread.second.size() << " sections left open on " << thread.first;
    }
    return names;
}

TEST(TraceTest, StoppedTraceIsOneJsonArrayOfPairedSectionsFromEveryThread)
{
    TraceFile file;
    ASSERT_TRUE(platform::Trace::Enable(file.Path()));
    auto nested = [](const std::string &outer) {
        StartTrace(platform::TRACE_TAG_CAMERA, outer);
        StartTrace(platform::TRACE_TAG_CAMERA, outer + " \"inner\\");
        FinishTrace(platform::TRACE_TAG_CAMERA);
        FinishTrace(platform::TRACE_TAG_CAMERA);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&nested, i] {
            for (int run = 0; run < 50; ++run) {
                nested("worker" + std::to_string(i));
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    platform::Trace::Disable();
    EXPECT_FALSE(platform::Trace::IsEnabled());

    const nlohmann::json events = file.Parse();
    EXPECT_EQ(events.size(), 4u * 50u * 4u);
    const auto names = ExpectPairedSections(events);
    EXPECT_EQ(names.size(), 4u);
    for (const auto &thread : names) {
        ASSERT_EQ(thread.second.size(), 100u);
        EXPECT_EQ(thread.second[1], thread.second[0] + " \"inner\\");
    }
}

TEST(TraceTest, TraceWithoutSectionsAndATraceReplacedByAnotherAreBothClosed)
{
    TraceFile first;
    TraceFile second;
    ASSERT_TRUE(platform::Trace::Enable(first.Path()));
    StartTrace(platform::TRACE_TAG_CAMERA, "first");
    FinishTrace(platform::TRACE_TAG_CAMERA);
    ASSERT_TRUE(platform::Trace::Enable(second.Path()));
    platform::Trace::Disable();
    platform::Trace::Disable();

    const nlohmann::json events = first.Parse();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("name"), "first");
    EXPECT_TRUE(second.Parse().empty());
}

TEST(TraceTest, NormalExitClosesTheTrace)
{
    TraceFile file;
    // A section still open at exit stays unpaired, but the array is closed.
    EXPECT_EXIT(
        {
            platform::Trace::Enable(file.Path());
            StartTrace(platform::TRACE_TAG_CAMERA, "done");
            FinishTrace(platform::TRACE_TAG_CAMERA);
            StartTrace(platform::TRACE_TAG_CAMERA, "open at exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const nlohmann::json events = file.Parse();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].at("name"), "open at exit");
}

}  // namespace
