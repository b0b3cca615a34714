// A host may end its process at any moment: exit(0) from any thread, or a
// return from main, while images are queued, a run is between its frames,
// the session's delayed release is pending or the thermal monitor polls.
// Each case runs the service in a child forked from a test process that
// never started it, ends the child at one such moment and checks that it
// ended with status 0 and no sanitizer report, in time, and that the stage
// files are exactly as a kill would have left them: nothing the host stored
// is gone or changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/ThermalMonitor.h"
#include "host/ips-server/IpsServerControl.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/DeviceRoot.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/RecordingDpsCallback.h"
#include "tests/support/StageSnapshot.h"
#include "tests/crash/SmallCapture.h"
#include "tests/support/ThermalMonitorPeer.h"
#include "tools/capture-writer/CaptureWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using Kind = testsupport::RecordingDpsCallback::Kind;

constexpr uint64_t FIRST_ID = 1;
constexpr uint64_t CAPTURES = 4;
constexpr uint32_t FRAMES = 12;
constexpr auto WAIT = std::chrono::seconds(10);
// Exit runs nothing that waits for the service: far less than this.
constexpr auto EXIT_DEADLINE = std::chrono::seconds(20);

enum class Moment {
    THERMAL_POLLING,  // right after a poll of the thermal node
    QUEUED,           // one run hangs in the server, the other images wait behind it
    MID_RUN,          // a run between two of its frames
    RELEASE_PENDING,  // every run done, the session's delayed release queued
    IN_CALLBACK,      // the client's OnProcessDone ends the process on the service's thread
};

enum class Ending { EXIT, RETURN_FROM_MAIN };

struct ExitCase {
    const char *name;
    Moment moment;
    Ending ending;
};

const ExitCase CASES[] = {
    {"ThermalPollingExit", Moment::THERMAL_POLLING, Ending::EXIT},
    {"QueuedExit", Moment::QUEUED, Ending::EXIT},
    {"QueuedReturnFromMain", Moment::QUEUED, Ending::RETURN_FROM_MAIN},
    {"MidRunExit", Moment::MID_RUN, Ending::EXIT},
    {"MidRunReturnFromMain", Moment::MID_RUN, Ending::RETURN_FROM_MAIN},
    {"ReleasePendingExit", Moment::RELEASE_PENDING, Ending::EXIT},
    {"ReleasePendingReturnFromMain", Moment::RELEASE_PENDING, Ending::RETURN_FROM_MAIN},
    {"InCallbackExit", Moment::IN_CALLBACK, Ending::EXIT},
};

// A client that ends the process from inside its first OnProcessDone, on
// whichever service thread delivers it.
class ExitingClient : public testsupport::RecordingDpsCallback {
public:
    void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) override
    {
        RecordingDpsCallback::OnProcessDone(imageId, result, degraded);
        std::exit(0);
    }
};

// What went wrong in the child, on its stderr, which the test reads back.
[[noreturn]] void Fail(const std::string &what)
{
    const std::string line = "EXIT TEST FAILURE: " + what + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(3);
}

// The host's main up to the moment: returns 0 there (its locals go, then
// the process exits as after main), or calls exit(0) itself.
int HostMain(const std::string &root, Moment moment, Ending ending)
{
    platform::DeviceRoot::Set(root);
    auto client = moment == Moment::IN_CALLBACK ? std::make_shared<ExitingClient>()
                                                : std::make_shared<testsupport::RecordingDpsCallback>();
    if (moment == Moment::QUEUED) {
        IpsServerControl::NeverAnswer(true);
    } else if (moment == Moment::MID_RUN) {
        IpsServerControl::SetFrameLatency(std::chrono::milliseconds(2));
    }
    InitImageEnhanceService();
    ImageEnhanceIps::GetInstance().Init();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    dps.RegisterCallback(client);
    switch (moment) {
        case Moment::THERMAL_POLLING: {
            ThermalMonitor &monitor = ThermalMonitor::GetInstance();
            if (!testsupport::ThermalMonitorPeer::PollAndWait(monitor, WAIT)) {
                Fail("the thermal monitor never polled");
            }
            break;
        }
        case Moment::QUEUED:
            for (uint64_t id = FIRST_ID; id < FIRST_ID + CAPTURES; ++id) {
                dps.ProcessImage(std::to_string(id));
            }
            if (!IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 1, WAIT)) {
                Fail("no run reached the server");
            }
            break;
        case Moment::MID_RUN:
            dps.ProcessImage(std::to_string(FIRST_ID));
            if (!IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 2, WAIT)) {
                Fail("the run never reached its second frame");
            }
            break;
        case Moment::RELEASE_PENDING:
            for (uint64_t id = FIRST_ID; id < FIRST_ID + CAPTURES; ++id) {
                dps.ProcessImage(std::to_string(id));
            }
            if (!client->WaitForCalls(Kind::PROCESS_DONE, CAPTURES, WAIT)) {
                Fail("not every image was processed");
            }
            break;
        case Moment::IN_CALLBACK:
            dps.ProcessImage(std::to_string(FIRST_ID));
            // The callback ends the process; only one image runs, so this
            // wait ends only when it does not.
            (void)client->WaitForCalls(Kind::PROCESS_DONE, 2, WAIT);
            Fail("OnProcessDone never ended the process");
    }
    if (ending == Ending::EXIT) {
        std::exit(0);
    }
    return 0;
}

class ExitAtAnyMomentTest : public testsupport::DeviceTest, public ::testing::WithParamInterface<ExitCase> {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The child must start from a process without service threads.
        ASSERT_EQ(testsupport::ThreadNames().size(), 1u);
        WriteFile(ThermalMonitor::THERMAL_NODE_PATH, "guard thermal:[0]");
        platform::DeviceRoot::Set(Root());
        for (uint64_t id = FIRST_ID; id < FIRST_ID + CAPTURES; ++id) {
            capturewriter::WrittenCapture written;
            ASSERT_EQ(capturewriter::CaptureWriter::Write(testsupport::SmallCapture(id, FRAMES), written), 0);
        }
    }

    std::string ChildLog() const { return Root() + "/child.log"; }
    std::string LogText() const
    {
        std::ifstream in(ChildLog());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The last lines of the child's log, for a failure message.
    std::string LogTail() const
    {
        const std::string text = LogText();
        size_t start = text.size();
        for (int lines = 0; lines < 40 && start > 0; ++lines) {
            start = text.rfind('\n', start - 1);
            if (start == std::string::npos) {
                start = 0;
            }
        }
        return text.substr(start);
    }

    // Runs the host in a child; the child's end is seen as the end of a
    // pipe only it holds. Returns its wait status, or -1 when it had to be
    // killed.
    int RunChild(Moment moment, Ending ending)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "no pipe";
            return -1;
        }
        const std::string root = Root();
        const std::string log = ChildLog();
        // Nothing buffered before the fork may be written twice.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid == 0) {
            (void)close(fds[0]);
            const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (logFd >= 0) {
                (void)dup2(logFd, STDERR_FILENO);
            }
            // What returning from main does: the locals go, then exit runs.
            std::exit(HostMain(root, moment, ending));
        }
        (void)close(fds[1]);
        if (pid < 0) {
            (void)close(fds[0]);
            ADD_FAILURE() << "no child";
            return -1;
        }
        const auto deadline = Clock::now() + EXIT_DEADLINE;
        bool ended = false;
        while (!ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char byte;
            ended = read(fds[0], &byte, 1) <= 0;
        }
        (void)close(fds[0]);
        if (!ended) {
            (void)kill(pid, SIGKILL);
        }
        int status = 0;
        (void)waitpid(pid, &status, 0);
        return ended ? status : -1;
    }
};

TEST_P(ExitAtAnyMomentTest, EndsWithStatusZeroAndLeavesTheStoredFilesAsAKillWould)
{
    const ExitCase &exitCase = GetParam();
    const std::map<std::string, std::string> before = testsupport::StageFileContents(Root());
    ASSERT_FALSE(before.empty());

    const int status = RunChild(exitCase.moment, exitCase.ending);

    ASSERT_NE(status, -1) << "the child did not end within " << EXIT_DEADLINE.count() << " s\n" << LogTail();
    EXPECT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status) << "\n" << LogTail();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with status " << WEXITSTATUS(status) << "\n"
        << LogTail();
    const std::string log = LogText();
    for (const char *report : {"Sanitizer", "runtime error:", "pure virtual"}) {
        const size_t at = log.find(report);
        EXPECT_EQ(at, std::string::npos) << "the child reported:\n"
                                         << log.substr(at == std::string::npos ? 0 : at, 8000);
    }

    const std::map<std::string, std::string> after = testsupport::StageFileContents(Root());
    for (const auto &file : before) {
        auto it = after.find(file.first);
        if (it == after.end()) {
            ADD_FAILURE() << "stored file " << file.first << " is gone";
        } else {
            EXPECT_EQ(it->second, file.second) << "stored file " << file.first << " changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, ExitAtAnyMomentTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ExitCase> &info) { return std::string(info.param.name); });

}  // namespace
