// Kills the service with SIGKILL at many points while it stores, processes
// and removes captures, brings it up again on the same device root in a
// fresh process and checks what the start-up scan makes of what the kill
// left: every capture whose files were complete and that was not removed
// is pending again with every file whole, the byte count follows the disk,
// and no file is left that no pending capture owns.
//
// The test process itself never starts the service: each worker and each
// restart is a child forked from it, so each starts from a process that
// never ran the service. A worker tells the test through a pipe when it
// begins and ends each step; the test kills it a random time after the
// step it aimed at began. Seeded (IPS_CRASH_SEED replays a seed; the
// delays depend on the machine's speed all the same).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Type2InstMap.h"
#include "device/ThermalMonitor.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/DeviceRoot.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"
#include "stage/StagePaths.h"
#include "tests/crash/SmallCapture.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/RecordingDpsCallback.h"
#include "tests/support/SanitizerScale.h"
#include "tests/support/StageSnapshot.h"
#include "tests/support/StoreTest.h"
#include "tools/capture-writer/CaptureWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Kill points per run of the test: one per worker. The sanitizer builds run
// each worker and restart several times slower, so they take fewer.
constexpr int RUNS = static_cast<int>(testsupport::ScaledCount(120, 30));
constexpr auto STEP_WAIT = std::chrono::seconds(10);

enum Step { SUBMIT = 0, PROCESS = 1, REMOVE = 2, STEPS = 3 };
constexpr char STEP_LETTER[STEPS] = {'S', 'P', 'R'};
const char *const STEP_NAME[STEPS] = {"submission", "processing", "removal"};

// The first frame of a capture: its buffers are numbered from id * 1000 + 1,
// the three extra buffers first.
uint64_t FirstFrameId(uint64_t requestId)
{
    return requestId * 1000 + 4;
}

// A capture as the workers store it; one with a source names the first
// frame of that earlier capture as its own first frame, as a burst does.
capturewriter::CaptureOptions CrashCapture(uint64_t requestId, uint64_t source)
{
    capturewriter::CaptureOptions options = testsupport::SmallCapture(requestId, 2);
    if (source != 0) {
        options.sharedFrameIds = {FirstFrameId(source)};
    }
    return options;
}

std::vector<uint64_t> ToIds(const std::vector<std::string> &images)
{
    std::vector<uint64_t> ids;
    for (const std::string &image : images) {
        ids.push_back(std::stoull(image));
    }
    return ids;
}

// A line to the test through the pipe; lines this short arrive whole.
void Tell(int fd, const std::string &line)
{
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
}

RequestManager &Store()
{
    return *yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP);
}

// Brings the service up on the device root as the host does; the host's
// Init scans the store.
void StartService(const std::string &root)
{
    platform::DeviceRoot::Set(root);
    InitImageEnhanceService();
    ImageEnhanceIps::GetInstance().Init();
}

bool WaitUntil(const std::function<bool()> &done)
{
    const auto deadline = Clock::now() + STEP_WAIT;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The worker: stores new captures, processes and removes pending ones in a
// seeded order until it is killed. Never returns.
[[noreturn]] void RunWorker(const std::string &root, int out, uint64_t firstId, uint32_t seed)
{
    auto client = std::make_shared<testsupport::RecordingDpsCallback>();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    ImageEnhanceIps &ips = ImageEnhanceIps::GetInstance();
    StartService(root);
    dps.RegisterCallback(client);
    std::vector<std::string> images;
    dps.GetPendingImages(images);
    std::vector<uint64_t> pending = ToIds(images);
    std::mt19937 rng(seed);
    uint64_t nextId = firstId;
    auto fail = [out](const std::string &what) {
        Tell(out, "X " + what);
        std::_Exit(2);
    };
    auto finals = [&client] {
        return client->Count(testsupport::RecordingDpsCallback::Kind::PROCESS_DONE) +
               client->Count(testsupport::RecordingDpsCallback::Kind::ERROR);
    };
    Tell(out, "ready");
    for (;;) {
        for (Step step : {SUBMIT, SUBMIT, PROCESS, REMOVE}) {
            if (step != SUBMIT && pending.empty()) {
                continue;
            }
            if (step == SUBMIT) {
                const uint64_t id = nextId++;
                const uint64_t source = !pending.empty() && rng() % 3 == 0 ? pending[rng() % pending.size()] : 0;
                Tell(out, "S b " + std::to_string(id) + " " + std::to_string(source));
                capturewriter::WrittenCapture written;
                if (capturewriter::CaptureWriter::Write(CrashCapture(id, source), written) != 0) {
                    fail("write " + std::to_string(id));
                }
                Tell(out, "S e " + std::to_string(id));
                ips.NotifyRequestDone(id);
                pending.push_back(id);
            } else if (step == PROCESS) {
                const uint64_t id = pending[rng() % pending.size()];
                const size_t before = finals();
                Tell(out, "P b " + std::to_string(id));
                dps.ProcessImage(std::to_string(id));
                if (!WaitUntil([&] { return finals() > before; })) {
                    fail("no final message for " + std::to_string(id));
                }
                Tell(out, "P e " + std::to_string(id));
            } else {
                // The oldest are removed more often, so the store stays small.
                const size_t index = rng() % 2 == 0 ? 0 : rng() % pending.size();
                const uint64_t id = pending[index];
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
                Tell(out, "R b " + std::to_string(id));
                dps.RemoveImage(std::to_string(id));
                if (!WaitUntil([id] { return Store().GetRequestData(id) == nullptr; })) {
                    fail("not removed " + std::to_string(id));
                }
                Tell(out, "R e " + std::to_string(id));
            }
        }
    }
}

// The restart: brings the service up, reports the pending captures and
// the byte count against the disk, and exits.
[[noreturn]] void RunRestart(const std::string &root, int out)
{
    StartService(root);
    std::vector<std::string> images;
    ImageEnhanceDps::GetInstance().GetPendingImages(images);
    for (const std::string &image : images) {
        Tell(out, "pending " + image);
    }
    const uint64_t counted =
        yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(QIRReqType::CAP)->GetSavedRequestTotalSize();
    Tell(out, "bytes " + std::to_string(counted) + " " + std::to_string(testsupport::StageDiskBytes(root)));
    std::_Exit(0);
}

// A child's lines as they arrive, with the time each was read.
class ChildLines {
public:
    explicit ChildLines(int fd) : m_fd(fd) {}
    ~ChildLines() { (void)close(m_fd); }
    ChildLines(const ChildLines &) = delete;
    ChildLines &operator=(const ChildLines &) = delete;

    // The next line; false at the end of the pipe or when none came in time.
    bool Next(std::string &line, Clock::time_point deadline)
    {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{m_fd, POLLIN, 0};
            if (left.count() < 0 || poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0) {
                return false;
            }
            char chunk[4096];
            const ssize_t n = read(m_fd, chunk, sizeof(chunk));
            if (n <= 0) {
                return false;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    const int m_fd;
    std::string m_buffer;
};

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

// The child's log lines (the reference server's among them) go to `log`,
// read back only when the child failed.
template <typename Body>
Child Fork(const std::string &log, Body body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid < 0) {
        (void)close(fds[0]);
        (void)close(fds[1]);
        return {};
    }
    if (pid == 0) {
        (void)close(fds[0]);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (logFd >= 0) {
            (void)dup2(logFd, STDERR_FILENO);
        }
        body(fds[1]);
    }
    (void)close(fds[1]);
    return {pid, fds[0]};
}

// What the journal of the workers says each capture must be after a restart.
struct Expected {
    std::set<uint64_t> pending;  // complete and not being removed
    std::set<uint64_t> maybe;    // cut short while stored or removed
    std::set<uint64_t> removed;  // removal finished
};

class CrashRestartTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The children must start from a process without service threads.
        ASSERT_EQ(testsupport::ThreadNames().size(), 1u);
        WriteFile(ThermalMonitor::THERMAL_NODE_PATH, "guard thermal:[0]");
        std::string pattern = (std::filesystem::temp_directory_path() / "ips-scratch-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_scratch = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_scratch, ec);
        DeviceTest::TearDown();
    }

    // Runs one worker and kills it a random time after the `occurrence`-th
    // begin of `step`; returns the step it was in (STEPS: between steps).
    int KillWorker(Step step, int occurrence, uint64_t firstId, uint32_t seed, std::mt19937 &rng)
    {
        const std::string root = Root();
        Child worker = Fork(ChildLog(), [&](int out) { RunWorker(root, out, firstId, seed); });
        EXPECT_GT(worker.pid, 0);
        if (worker.pid <= 0) {
            return STEPS;
        }
        ChildLines lines(worker.fd);
        std::string line;
        std::string last;
        std::map<std::string, Clock::time_point> begun;
        bool killed = false;
        int seen = 0;
        const auto deadline = Clock::now() + STEP_WAIT;
        while (!killed && lines.Next(line, deadline)) {
            Journal(line);
            last = line;
            if (line.size() > 2 && line[2] == 'b') {
                begun[line.substr(0, 1)] = Clock::now();
            } else if (line.size() > 2 && line[2] == 'e') {
                const int s = StepOf(line[0]);
                const auto took = Clock::now() - begun[line.substr(0, 1)];
                m_took[s] = (m_took[s] * 3 + std::chrono::duration_cast<std::chrono::microseconds>(took)) / 4;
            }
            if (line[0] == STEP_LETTER[step] && line[2] == 'b' && ++seen == occurrence) {
                const auto span = std::max<int64_t>(m_took[step].count(), 1);
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<uint64_t>(span)));
                killed = kill(worker.pid, SIGKILL) == 0;
            }
        }
        EXPECT_TRUE(killed) << "worker stopped before the kill point; its last line: " << last << "\n" << LogTail();
        if (!killed) {
            (void)kill(worker.pid, SIGKILL);
        }
        int status = 0;
        (void)waitpid(worker.pid, &status, 0);
        // What it wrote before it died.
        while (lines.Next(line, Clock::now() + STEP_WAIT)) {
            Journal(line);
            last = line;
        }
        ExpectNoSanitizerReport();
        return last.size() > 2 && last[2] == 'b' ? StepOf(last[0]) : STEPS;
    }

    // Brings the service up again and checks it against the journal.
    void Restart()
    {
        const std::string root = Root();
        Child restart = Fork(ChildLog(), [&](int out) { RunRestart(root, out); });
        ASSERT_GT(restart.pid, 0);
        std::set<uint64_t> pending;
        std::string line;
        bool counted = false;
        {
            ChildLines lines(restart.fd);
            while (lines.Next(line, Clock::now() + STEP_WAIT)) {
                std::istringstream in(line);
                std::string key;
                in >> key;
                if (key == "pending") {
                    uint64_t id = 0;
                    in >> id;
                    pending.insert(id);
                } else if (key == "bytes") {
                    uint64_t count = 0;
                    uint64_t disk = 0;
                    in >> count >> disk;
                    EXPECT_EQ(count, disk) << "the byte count after the restart differs from the disk";
                    counted = true;
                }
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(restart.pid, &status, 0), restart.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restart failed, status " << status << "\n"
                                                                   << LogTail();
        EXPECT_TRUE(counted);
        for (uint64_t id : m_expected.pending) {
            EXPECT_EQ(pending.count(id), 1u) << "complete capture " << id << " is not pending after the restart";
        }
        for (uint64_t id : pending) {
            EXPECT_EQ(m_expected.removed.count(id), 0u) << "capture " << id << " is pending again after its removal";
            EXPECT_TRUE(m_expected.pending.count(id) != 0 || m_expected.maybe.count(id) != 0)
                << "capture " << id << " is pending although it was never stored";
        }
        ExpectOnlyWholeFilesOf(pending);
        m_expected.pending = pending;
        m_expected.maybe.clear();
    }

    // Every file of a pending capture is there with the bytes the writer
    // wrote (a shared frame stays while any capture naming it is pending),
    // and nothing else is left in the stage directories.
    void ExpectOnlyWholeFilesOf(const std::set<uint64_t> &pending)
    {
        std::error_code ec;
        std::filesystem::remove_all(m_scratch, ec);
        std::set<uint64_t> toWrite = pending;
        for (uint64_t id : pending) {
            if (Source(id) != 0) {
                toWrite.insert(Source(id));
            }
        }
        std::set<std::string> owned;
        platform::DeviceRoot::Set(m_scratch);
        for (uint64_t id : toWrite) {
            capturewriter::WrittenCapture written;
            EXPECT_EQ(capturewriter::CaptureWriter::Write(CrashCapture(id, Source(id)), written), 0);
            if (pending.count(id) == 0) {
                continue;
            }
            owned.insert(capturewriter::CaptureWriter::RecordPath(id));
            for (const auto &extra : written.extraIds) {
                owned.insert(capturewriter::CaptureWriter::ExtraPath(extra.second));
            }
            for (uint64_t frame : written.frameIds) {
                owned.insert(capturewriter::CaptureWriter::ExtraPath(frame));
            }
        }
        platform::DeviceRoot::Set(Root());
        const std::map<std::string, std::string> written = testsupport::StageFileContents(m_scratch);
        const std::map<std::string, std::string> found = testsupport::StageFileContents(Root());
        for (const std::string &path : owned) {
            auto want = written.find(path);
            auto it = found.find(path);
            if (want == written.end()) {
                ADD_FAILURE() << "the test wrote no " << path;
            } else if (it == found.end()) {
                ADD_FAILURE() << "file " << path << " of a pending capture is missing";
            } else if (it->second != want->second) {
                ADD_FAILURE() << "file " << path << " of a pending capture holds " << it->second.size()
                              << " bytes, not the " << want->second.size() << " written";
            }
        }
        for (const auto &file : found) {
            EXPECT_EQ(owned.count(file.first), 1u) << "file " << file.first << " is owned by no pending capture";
        }
    }

    uint64_t Source(uint64_t id) const
    {
        auto it = m_source.find(id);
        return it == m_source.end() ? 0 : it->second;
    }

    std::string ChildLog() const { return Root() + "/child.log"; }
    // The last lines the child logged.
    std::string LogTail() const
    {
        std::ifstream in(ChildLog());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        std::string tail;
        for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
            tail += lines[i] + "\n";
        }
        return tail;
    }

    // A child ends by a kill or _Exit, so a sanitizer's finding shows only
    // in its log, not in how it ended.
    void ExpectNoSanitizerReport() const
    {
        std::ifstream in(ChildLog());
        for (std::string line; std::getline(in, line);) {
            if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos) {
                ADD_FAILURE() << "a child reported: " << line << "\n" << LogTail();
                return;
            }
        }
    }

    void Journal(const std::string &line)
    {
        ASSERT_NE(line[0], 'X') << "worker failed: " << line << "\n" << LogTail();
        if (line.size() < 4 || line[1] != ' ' || line[3] != ' ') {
            return;
        }
        const uint64_t id = std::stoull(line.substr(4));
        const std::string what = line.substr(0, 3);
        if (what == "S b") {
            m_expected.maybe.insert(id);
            std::istringstream in(line.substr(4));
            uint64_t source = 0;
            in >> source >> source;
            m_source[id] = source;
        } else if (what == "S e") {
            m_expected.maybe.erase(id);
            m_expected.pending.insert(id);
        } else if (what == "R b") {
            m_expected.pending.erase(id);
            m_expected.maybe.insert(id);
        } else if (what == "R e") {
            m_expected.maybe.erase(id);
            m_expected.removed.insert(id);
        }
    }

    static int StepOf(char letter)
    {
        for (int s = 0; s < STEPS; ++s) {
            if (STEP_LETTER[s] == letter) {
                return s;
            }
        }
        return STEPS;
    }

    std::string m_scratch;
    Expected m_expected;
    // The capture whose first frame a capture shares, by id.
    std::map<uint64_t, uint64_t> m_source;
    // How long each step took lately, as the test saw it.
    std::chrono::microseconds m_took[STEPS] = {std::chrono::microseconds(500), std::chrono::microseconds(3000),
                                               std::chrono::microseconds(500)};
};

uint32_t Seed()
{
    const char *given = std::getenv("IPS_CRASH_SEED");
    return given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
}

TEST_F(CrashRestartTest, EveryCompleteCaptureIsPendingAgainAfterAKill)
{
    const uint32_t seed = Seed();
    std::printf("crash-restart seed %u (IPS_CRASH_SEED=%u replays it), %d kill points\n", seed, seed, RUNS);
    std::mt19937 rng(seed);
    int inStep[STEPS + 1] = {};
    for (int run = 0; run < RUNS && !HasFailure(); ++run) {
        const Step step = static_cast<Step>(run % STEPS);
        const int occurrence = 1 + static_cast<int>(rng() % 2);
        const int where =
            KillWorker(step, occurrence, static_cast<uint64_t>(run + 1) * 100, static_cast<uint32_t>(rng()), rng);
        ++inStep[where];
        Restart();
        if (HasFailure()) {
            std::printf("failed at run %d (kill in %s), seed %u\n", run, where < STEPS ? STEP_NAME[where] : "between",
                        seed);
        }
    }
    std::printf("kill points: %d in submission, %d in processing, %d in removal, %d between steps\n", inStep[SUBMIT],
                inStep[PROCESS], inStep[REMOVE], inStep[STEPS]);
    // Timing decides where a kill falls; most must fall inside a step.
    EXPECT_GE(inStep[SUBMIT] + inStep[PROCESS] + inStep[REMOVE], RUNS / 2);
}

}  // namespace
