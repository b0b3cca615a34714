// The trace of a demo run, read as a viewer reads it: each image's track
// whole from its call to its final callback with its frames inside, the
// arrows, the thread names and the counters consistent with the run.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/DeviceTest.h"
#include "tests/support/TextFile.h"
#include "tests/tools/enhance-host/TracedDemo.h"

namespace {

using Json = nlohmann::json;

// An end of -1 marks a slice still open. It is below any real begin time, so a slice that is never
// closed fails the order checks later.
struct Slice {
    double begin = 0;
    double end = -1;
    Json args;
};

// One image's track: its slices by name, in begin order.
struct Track {
    // One name can hold several slices, as the frame slices do with one or more for each frame.
    std::map<std::string, std::vector<Slice>> slices;
    std::map<std::string, int> flows;  // phase letter -> count
    // Threads that the arrow's events were recorded on, used to show that the work moves between
    // threads.
    std::set<int64_t> flowThreads;
};

// Runs the demo afresh for each test and keeps its parsed events, so the tests share no state.
class TraceOfDemoTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        // The base class goes first, before its Root() is used as the demo's folder.
        testsupport::DeviceTest::SetUp();
        ASSERT_EQ(m_demo.Run(ENHANCE_HOST_BIN, Root()), 0) << m_demo.err;
        // Parsing without exceptions turns a broken trace into a value that is not an array, which
        // the next line reports. A fatal failure here also keeps the test body from running.
        m_events = Json::parse(testsupport::ReadText(m_demo.trace), nullptr, false);
        ASSERT_TRUE(m_events.is_array()) << "the trace is not one closed JSON array";
    }

    enhancehosttest::TracedDemo m_demo;
    Json m_events;
};

// Builds the tracks in one pass over the events, then checks each finished track. Events must
// therefore stand in the file with each begin ahead of its end.
TEST_F(TraceOfDemoTest, EveryImageHasOneWholeTrackWithEveryFrameReadAndTransformedInside)
{
    std::map<std::string, Track> tracks;
    for (const Json &event : m_events) {
        const std::string ph = event.at("ph");
        if (ph != "b" && ph != "e" && ph != "s" && ph != "t" && ph != "f") {
            continue;
        }
        const std::string id = event.at("id");
        // Fatal, since indexing a const json object by a missing key is undefined.
        ASSERT_TRUE(event.contains("args") && event["args"].contains("request")) << event.dump();
        // The id is hexadecimal text and the request a number: "0x10" must go with 16. This ties
        // the track to the request it claims to show.
        EXPECT_EQ(std::stoull(id, nullptr, 16), event["args"]["request"].get<uint64_t>()) << event.dump();
        Track &track = tracks[id];
        if (ph == "s" || ph == "t" || ph == "f") {
            ++track.flows[ph];
            track.flowThreads.insert(event.at("tid").get<int64_t>());
            continue;
        }
        std::vector<Slice> &slices = track.slices[event.at("name")];
        if (ph == "b") {
            slices.push_back(
                {event.at("ts").get<double>(), -1, event.contains("args") ? event["args"] : Json::object()});
            continue;
        }
        // Each end closes the latest open slice of its name.
        auto open = std::find_if(slices.rbegin(), slices.rend(), [](const Slice &s) { return s.end < 0; });
        // Fatal, because the next line writes through the iterator. The search runs backwards, so
        // with begins at 1 and 2 an end at 3 closes the one from 2.
        ASSERT_NE(open, slices.rend()) << "an end without its begin: " << event.dump();
        open->end = event.at("ts").get<double>();
        if (event.contains("args")) {
            // Arguments given at the end join those from the begin, and win where a key is in
            // both. Later checks can then read one merged set without knowing which event carried
            // a value.
            open->args.update(event["args"]);
        }
    }
    ASSERT_EQ(tracks.size(), static_cast<size_t>(enhancehosttest::TracedDemo::IMAGES));
    for (const auto &[id, track] : tracks) {
        SCOPED_TRACE("track " + id);
        // Checked before at(), which throws on a missing name.
        ASSERT_EQ(track.slices.count("image"), 1u);
        ASSERT_EQ(track.slices.at("image").size(), 1u) << "not one track from call to final callback";
        const Slice life = track.slices.at("image")[0];
        ASSERT_GE(life.end, life.begin) << "the track never ended";
        for (const auto &[name, slices] : track.slices) {
            for (const Slice &slice : slices) {
                // Also catches slices left open, as their end is still -1.
                EXPECT_GE(slice.end, slice.begin) << name << " never ended";
                EXPECT_GE(slice.begin, life.begin) << name << " begins before the image's track";
                EXPECT_LE(slice.end, life.end) << name << " ends after the image's track";
            }
        }
        for (const char *phase : {"queued", "condition checks", "generation", "frames at server", "result"}) {
            EXPECT_EQ(track.slices.count(phase), 1u) << "no " << phase << " slice";
        }
        ASSERT_EQ(track.slices.count("final message"), 1u);
        const Json &final = track.slices.at("final message")[0].args;
        // The defaults differ from the expected values, so a missing argument fails the check
        // instead of throwing.
        EXPECT_EQ(final.value("message", ""), "OnProcessDone");
        EXPECT_EQ(final.value("error", -1), 0);
        for (const char *frameSlice : {"frame read", "frame transform"}) {
            // A set, so a frame handled twice still counts once, while a slice without a frame
            // number adds -1 and fails the comparison.
            std::set<int> frames;
            const auto found = track.slices.find(frameSlice);
            // If the track has no such slices, the loop runs over an empty vector and the
            // comparison below reports the missing frames.
            for (const Slice &slice : found != track.slices.end() ? found->second : std::vector<Slice>()) {
                frames.insert(slice.args.value("frame", -1));
                EXPECT_GT(slice.args.value("bytes", 0), 0) << frameSlice << " without its bytes";
            }
            EXPECT_EQ(frames, (std::set<int>{0, 1, 2})) << "not every frame has its " << frameSlice;
        }
        // The client's call, the worker's run and the final callback.
        EXPECT_EQ(track.flows, (std::map<std::string, int>{{"f", 1}, {"s", 1}, {"t", 1}}));
        // At least two threads, not three, as two of the arrow's three events may share one.
        EXPECT_GE(track.flowThreads.size(), 2u) << "the arrow does not cross threads";
    }
}

// Unlike the tracks above, B and E sections carry no id and nest by thread, so a running depth for
// each thread is enough to pair them.
TEST_F(TraceOfDemoTest, SectionsBalancePerThreadAndTheServiceThreadsAreNamed)
{
    std::map<int64_t, int> depth;
    std::map<int64_t, std::string> names;
    std::set<int64_t> workers;
    for (const Json &event : m_events) {
        const int64_t tid = event.at("tid");
        const std::string ph = event.at("ph");
        if (ph == "B") {
            ++depth[tid];
            // A thread counts as a worker if it runs this section or begins a "queued" or "frame
            // read" slice; all such threads must be named.
            if (event.at("name") == "RequestHandler::Run") {
                workers.insert(tid);
            }
        } else if (ph == "E") {
            // Compares the depth before lowering it, so an end at depth 0 fails here and leaves
            // -1, which the final balance check reports as well.
            EXPECT_GT(depth[tid]--, 0) << "an end without a begin on thread " << tid;
        } else if (ph == "M" && event.at("name") == "thread_name") {
            names[tid] = event.at("args").at("name");
        } else if (ph == "b" && (event.at("name") == "frame read" || event.at("name") == "queued")) {
            workers.insert(tid);
        }
    }
    for (const auto &[tid, open] : depth) {
        EXPECT_EQ(open, 0) << open << " sections left open on thread " << tid;
    }
    ASSERT_FALSE(workers.empty());
    for (int64_t tid : workers) {
        EXPECT_EQ(names.count(tid), 1u) << "the service's thread " << tid << " has no name";
    }
    // Gathers names across threads, since several threads may carry the same one.
    std::set<std::string> given;
    for (const auto &name : names) {
        given.insert(name.second);
    }
    for (const char *name : {"qir schedule ct", "qir generator", "IpsController"}) {
        EXPECT_EQ(given.count(name), 1u) << "no thread named " << name;
    }
}

TEST_F(TraceOfDemoTest, CountersFollowTheRunAndEndWithNothingLeft)
{
    // Values stay in file order, so front() and back() are the first and last recorded.
    std::map<std::string, std::vector<int64_t>> counters;
    for (const Json &event : m_events) {
        if (event.at("ph") == "C") {
            counters[event.at("name")].push_back(event.at("args").at("value"));
        }
    }
    for (const char *name : {"job queue highest", "state controllers alive", "frames read ahead", "stored bytes",
                             "storage status", "thermal status", "session held"}) {
        // Fatal, because taking the peak or the last value of an empty list is undefined, and
        // indexing the map by a missing name would create such a list.
        ASSERT_EQ(counters.count(name), 1u) << "no counter " << name;
    }
    const auto peak = [&counters](const char *name) {
        return *std::max_element(counters[name].begin(), counters[name].end());
    };
    for (const char *drained : {"job queue highest", "state controllers alive", "frames read ahead", "stored bytes"}) {
        SCOPED_TRACE(drained);
        // A counter that stayed at 0 would pass the drained check without showing anything, so it
        // must have risen first.
        EXPECT_GT(peak(drained), 0);
        EXPECT_EQ(counters[drained].back(), 0) << "left at " << counters[drained].back();
        // Going below 0 would mean more was released than was taken, even if the last value is
        // right.
        EXPECT_GE(*std::min_element(counters[drained].begin(), counters[drained].end()), 0);
    }
    // No more controllers may be alive at once than the run has images.
    EXPECT_LE(peak("state controllers alive"), enhancehosttest::TracedDemo::IMAGES);
    EXPECT_EQ(counters["thermal status"].back(), 0);
    EXPECT_EQ(counters["session held"].front(), 1);
}

}  // namespace
