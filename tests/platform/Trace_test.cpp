/*
 * Runs the trace writer against temporary files and reads them back as JSON, so the tests judge
 * the written text and not the writer's internals. Most tests enable the trace on a fresh
 * TraceFile, emit events, disable it and only then parse, because the closing bracket comes last.
 * The tracer is process-wide and reached through static calls, so a test that enables it here also
 * disables it before it ends. Two tests use a child process instead, to see what a normal exit and
 * a kill leave in the file.
 */
#include "platform/Trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TextFile.h"

namespace {

// Owns one uniquely named file in /tmp for the length of a test. A copy would unlink the path
// while the original still uses it, hence no copying.
class TraceFile {
public:
    TraceFile()
    {
        // mkstemp() replaces the X characters in m_path in place and creates the file. Only the
        // name is needed, since the trace opens the file by path, so the descriptor is closed at
        // once.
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
        // The last argument turns exceptions off: malformed text gives a discarded value, which
        // the next check reports together with the text.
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
    // One stack of open section names per thread. End events are matched by position and not by
    // name, so events of different threads may interleave freely in the file.
    std::map<int64_t, std::vector<std::string>> open;
    std::map<int64_t, std::vector<std::string>> names;
    for (const auto &event : events) {
        const int64_t tid = event.at("tid").get<int64_t>();
        const std::string phase = event.at("ph").get<std::string>();
        EXPECT_EQ(event.at("pid").get<int64_t>(), getpid());
        EXPECT_TRUE(event.at("ts").is_number());
        // Other kinds, such as the events that name threads, take no part in the pairing.
        if (phase != "B" && phase != "E") {
            continue;
        }
        if (phase == "B") {
            open[tid].push_back(event.at("name").get<std::string>());
            names[tid].push_back(open[tid].back());
        } else {
            EXPECT_EQ(phase, "E");
            EXPECT_FALSE(open[tid].empty()) << "end without begin on thread " << tid;
            // pop_back() on an empty vector is undefined, and the failed check above does not stop
            // the function.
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
    // Writes four events: two begins, then two ends. The quote and the backslash in the inner name
    // break the JSON unless the writer escapes them.
    auto nested = [](const std::string &outer) {
        StartTrace(platform::TRACE_TAG_CAMERA, outer);
        StartTrace(platform::TRACE_TAG_CAMERA, outer + " \"inner\\");
        FinishTrace(platform::TRACE_TAG_CAMERA);
        FinishTrace(platform::TRACE_TAG_CAMERA);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The loop changes i while the thread runs, so i is captured by value; nested outlives the
        // threads because they are joined below.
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
    // 4 threads, 50 runs each and 4 events a run make 800.
    EXPECT_EQ(events.size(), 4u * 50u * 4u);
    const auto names = ExpectPairedSections(events);
    EXPECT_EQ(names.size(), 4u);
    for (const auto &thread : names) {
        // Each of the 50 runs begins two sections, outer first, so index 0 is an outer name and
        // index 1 the inner one nested in it.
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
    // Enabled while the first trace is still running: the strict parse of the first file below
    // passes only if this call closed its array.
    ASSERT_TRUE(platform::Trace::Enable(second.Path()));
    platform::Trace::Disable();
    // A repeated stop must not write a second closing bracket, which would make the file invalid.
    platform::Trace::Disable();

    const nlohmann::json events = first.Parse();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("name"), "first");
    EXPECT_TRUE(second.Parse().empty());
}

TEST(TraceTest, NormalExitClosesTheTrace)
{
    // std::exit() does not destroy the child's local objects, so the file is still there for the
    // parent to parse.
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
    // Begin, end and begin. The child never calls Disable(), so the array parses only because the
    // exit itself closed it.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].at("name"), "open at exit");
}

TEST(TraceTest, EveryEventKindCarriesTheFieldsViewersNeed)
{
    struct Case {
        const char *what;
        std::function<void()> write;
        nlohmann::json expected;  // fields the event must have, beside pid, tid and ts
    };
    const std::vector<Case> cases = {
        {"section with arguments",
         [] {
             // The expected name lacks the newline at the end, while the quotes and the backslash
             // come back unchanged.
             platform::Trace::Begin("read \"x\"\n", {{"request", 42}, {"kind", "a\\b"}});
         },
         {{"ph", "B"}, {"name", "read \"x\""}, {"args", {{"request", 42}, {"kind", "a\\b"}}}}},
        {"section end", [] { platform::Trace::End(); }, {{"ph", "E"}}},
        {"async begin",
         [] {
             // The id uses all 64 bits and is expected as a hexadecimal string; many JSON readers
             // keep numbers as doubles, which would round it.
             platform::Trace::AsyncBegin("image", 0xfedcba9876543210ULL, {{"request", -1}});
         },
         {{"ph", "b"}, {"name", "image"}, {"cat", "ips"}, {"id", "0xfedcba9876543210"}, {"args", {{"request", -1}}}}},
        {"async end",
         [] {
             platform::Trace::AsyncEnd("image", 7, {{"error", 3}});
         },
         {{"ph", "e"}, {"name", "image"}, {"cat", "ips"}, {"id", "0x7"}, {"args", {{"error", 3}}}}},
        {"flow start",
         [] { platform::Trace::Flow(platform::TraceFlow::START, "image", 7); },
         {{"ph", "s"}, {"id", "0x7"}, {"cat", "ips"}}},
        {"flow step",
         [] { platform::Trace::Flow(platform::TraceFlow::STEP, "image", 7); },
         {{"ph", "t"}, {"id", "0x7"}}},
        {"flow end binds to the enclosing section",
         [] { platform::Trace::Flow(platform::TraceFlow::END, "image", 7); },
         {{"ph", "f"}, {"id", "0x7"}, {"bp", "e"}}},
        {"counter",
         [] { platform::Trace::Counter("queue depth", 5); },
         {{"ph", "C"}, {"name", "queue depth"}, {"args", {{"value", 5}}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new file and trace for each case, so the section end stands alone there without a
        // begin.
        TraceFile file;
        ASSERT_TRUE(platform::Trace::Enable(file.Path()));
        c.write();
        platform::Trace::Disable();
        const nlohmann::json events = file.Parse();
        ASSERT_EQ(events.size(), 1u);
        const nlohmann::json &event = events[0];
        for (const auto &field : c.expected.items()) {
            // A missing field reads as null and fails the comparison instead of throwing. Fields
            // beyond the expected ones are not checked here.
            EXPECT_EQ(event.value(field.key(), nlohmann::json()), field.value()) << event.dump();
        }
        EXPECT_EQ(event.at("tid").get<int64_t>(), syscall(SYS_gettid));
        EXPECT_EQ(event.at("pid").get<int64_t>(), getpid());
        EXPECT_TRUE(event.at("ts").is_number_integer());
    }
}

TEST(TraceTest, EventTooLongForOneWriteIsDroppedWholeAndTheArrayStaysValid)
{
    TraceFile file;
    ASSERT_TRUE(platform::Trace::Enable(file.Path()));
    const std::string longText(2000, 'x');
    platform::Trace::Counter("before", 1);
    // The event is dropped whole. Its neighbours show that no fragment or spare comma stays
    // behind, as the strict parse would refuse either.
    platform::Trace::Begin("long", {{"text", longText.c_str()}});
    platform::Trace::Counter("after", 2);
    platform::Trace::Disable();
    const nlohmann::json events = file.Parse();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("name"), "before");
    EXPECT_EQ(events[1].at("name"), "after");
}

// The metadata events that name threads, by thread id.
std::map<int64_t, std::string> ThreadNames(const nlohmann::json &events)
{
    std::map<int64_t, std::string> names;
    for (const auto &event : events) {
        if (event.at("ph") == "M" && event.at("name") == "thread_name") {
            names[event.at("tid").get<int64_t>()] = event.at("args").at("name").get<std::string>();
        }
    }
    return names;
}

TEST(TraceTest, ThreadsNamedBeforeOrWhileTracingAreNamedAndEndedThreadsAreForgotten)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool release = false;
    int64_t liveTid = 0;
    int64_t endedTid = 0;
    std::thread ended([&endedTid] {
        platform::Trace::NameThread("qire.ended");
        endedTid = syscall(SYS_gettid);
    });
    // Joined before the trace starts, so this thread's name must not appear in the file.
    ended.join();
    std::thread live([&] {
        // Named before liveTid is published: once the main thread sees the id, the name is already
        // known to the tracer.
        platform::Trace::NameThread("qire.live");
        std::unique_lock<std::mutex> lock(mutex);
        liveTid = syscall(SYS_gettid);
        cond.notify_all();
        // Keeps the thread alive until the trace is stopped, since ended threads lose their names.
        cond.wait(lock, [&release] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(10), [&liveTid] { return liveTid != 0; }))
            << "the named thread did not start";
    }
    TraceFile file;
    // The live thread is asleep now and names itself no more, so its name can only come from what
    // the tracer remembered.
    ASSERT_TRUE(platform::Trace::Enable(file.Path()));
    int64_t lateTid = 0;
    std::thread late([&lateTid] {
        platform::Trace::NameThread("qire.late");
        lateTid = syscall(SYS_gettid);
    });
    late.join();
    platform::Trace::Disable();
    {
        // Set under the mutex, so the change cannot slip between the waiter's check of release and
        // its going to sleep, which would lose the wakeup.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cond.notify_all();
    live.join();

    const auto names = ThreadNames(file.Parse());
    EXPECT_EQ(names.size(), 2u);
    // The system may give an ended thread's id to a later thread, and then a name under that id is
    // right.
    if (endedTid != liveTid && endedTid != lateTid) {
        EXPECT_EQ(names.count(endedTid), 0u) << "an ended thread kept its name";
    }
    ASSERT_EQ(names.count(liveTid), 1u) << "a thread named before the trace started has no name in it";
    EXPECT_EQ(names.at(liveTid), "qire.live");
    ASSERT_EQ(names.count(lateTid), 1u);
    EXPECT_EQ(names.at(lateTid), "qire.late");
}

TEST(TraceTest, TraceOfAKilledProcessHoldsItsWrittenBatchesAsWholeEventsWithoutTheClosingBracket)
{
    TraceFile file;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::Trace::Enable(file.Path());
        for (int i = 0; i < 100; ++i) {
            platform::Trace::AsyncBegin("image", static_cast<uint64_t>(i), {{"request", i}});
            platform::Trace::Counter("queue", i);
        }
        // Writes the 200 events of the loop above, two for each of its 100 rounds.
        platform::Trace::Flush();
        // Sections end to end: each outermost end writes its batch.
        for (int i = 0; i < 50; ++i) {
            platform::Trace::Begin("outer");
            platform::Trace::Begin("inner");
            platform::Trace::End();
            platform::Trace::End();
        }
        platform::Trace::Counter("waiting", 1);  // in no batch yet
        // SIGKILL cannot be caught, so no exit handler runs to write the waiting counter or the
        // closing bracket.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string text = testsupport::ReadText(file.Path());
    ASSERT_FALSE(text.empty());
    // The comma must therefore be written in front of the next event; one after each event would
    // be the last character here.
    EXPECT_EQ(text.back(), '}') << "a viewer reads an unterminated array only when it ends after an event";
    const nlohmann::json events = nlohmann::json::parse(text + "]", nullptr, false);
    ASSERT_TRUE(events.is_array()) << text;
    // 200 flushed events and 50 rounds of 4 section events; the waiting counter is lost.
    EXPECT_EQ(events.size(), 400u);
}

TEST(TraceTest, EventsWaitForTheirBatchAndAnOutermostSectionEndWritesIt)
{
    TraceFile file;
    ASSERT_TRUE(platform::Trace::Enable(file.Path()));
    platform::Trace::Counter("queue", 1);
    platform::Trace::Begin("outer");
    platform::Trace::Begin("inner");
    platform::Trace::End();
    // Only the inner section has ended and the outer one is still open, so the file holds just the
    // opening bracket.
    const std::string waiting = testsupport::ReadText(file.Path());
    platform::Trace::End();
    // The outermost end wrote the whole batch: the counter, two begins and two ends, 5 events.
    const std::string written = testsupport::ReadText(file.Path());
    platform::Trace::Counter("after", 2);
    platform::Trace::Flush();
    const std::string flushed = testsupport::ReadText(file.Path());
    platform::Trace::Disable();
    EXPECT_EQ(waiting, "[") << "events were written one by one";
    EXPECT_EQ(nlohmann::json::parse(written + "]", nullptr, false).size(), 5u) << written;
    EXPECT_EQ(nlohmann::json::parse(flushed + "]", nullptr, false).size(), 6u) << flushed;
    // Disable() found nothing left to write except the closing bracket.
    EXPECT_EQ(file.Parse().size(), 6u);
}

}  // namespace
