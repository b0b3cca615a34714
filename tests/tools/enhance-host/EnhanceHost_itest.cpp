// enhance-host run as a user runs it, against the built libimage_enhance.so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "stage/StagePaths.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/StageFiles.h"
#include "tools/enhance-host/GreyPng.h"
#include "tools/enhance-host/RequestIds.h"

namespace {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class EnhanceHostTest : public testsupport::DeviceTest {
protected:
    Outcome Run(const std::string &args)
    {
        std::string errPath = Root() + "/stderr.txt";
        std::string command = std::string(ENHANCE_HOST_BIN) + " " + args + " 2>" + errPath;
        Outcome outcome;
        FILE *pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        if (pipe == nullptr) {
            return outcome;
        }
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            outcome.out.append(buffer, n);
        }
        int status = pclose(pipe);
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.err = ReadFile("/stderr.txt");
        return outcome;
    }

    // A root of its own inside the test's directory.
    std::string ServiceRoot()
    {
        std::string root = Root() + "/device";
        std::filesystem::create_directories(root);
        return root;
    }
};

TEST_F(EnhanceHostTest, UsageErrorsExitWithTwoAndSayWhy)
{
    Outcome outcome = Run("demo --size 12");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_NE(outcome.err.find("--size '12'"), std::string::npos) << outcome.err;
    EXPECT_TRUE(outcome.out.empty());
    EXPECT_EQ(Run("").code, 2);
    Outcome help = Run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("inspect"), std::string::npos);
}

TEST_F(EnhanceHostTest, ProcessOnAnEmptyRootBringsTheServiceUpAndHearsTheStorageState)
{
    Outcome outcome = Run("process --root " + ServiceRoot() + " --json");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(outcome.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << outcome.out;
    EXPECT_EQ(json["command"], "process");
    EXPECT_EQ(json["images"]["stored"], 0);
    EXPECT_EQ(json["images"]["processed"], 0);
    // The capture side reports the storage state once at start-up.
    EXPECT_EQ(json["flashStates"], nlohmann::json::array({0}));
    EXPECT_EQ(json["statusChanges"], nlohmann::json::array());
    EXPECT_GT(json["peakMemoryBytes"].get<uint64_t>(), 0u);
}

TEST_F(EnhanceHostTest, InspectListsAnEmptyRoot)
{
    Outcome outcome = Run("inspect --root " + ServiceRoot() + " --json");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json["requests"], nlohmann::json::array());
}

TEST_F(EnhanceHostTest, DemoMergesEveryCaptureAndDrawsThePictures)
{
    const int frames = 4;
    std::string root = Root() + "/demo";
    Outcome outcome =
        Run("demo --root " + root + " --count 3 --frames " + std::to_string(frames) + " --size 64x48 --json");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json["images"]["stored"], 3);
    EXPECT_EQ(json["images"]["done"], 3);
    EXPECT_EQ(json["images"]["failed"], 0);
    EXPECT_EQ(json["images"]["dropped"], 0);
    // The client removed each image once done, and the removals ran.
    EXPECT_EQ(json["images"]["removed"], 3);
    EXPECT_EQ(json["images"]["removalsQueued"], 0);
    ASSERT_TRUE(json.contains("psnr")) << outcome.out;
    EXPECT_EQ(json["psnr"]["pictures"], 3);
    EXPECT_GE(json["psnr"]["gainDb"].get<double>(), 10.0 * std::log10(frames) - 1.0);
    std::string pictures = root + "/enhance-host/pictures";
    int pngs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(pictures)) {
        if (entry.path().extension() != ".png") {
            continue;
        }
        ++pngs;
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> levels;
        std::string error;
        EXPECT_EQ(enhancehost::GreyPng::Read(entry.path().string(), width, height, levels, error), 0) << error;
        EXPECT_EQ(height, 48u);
    }
    EXPECT_EQ(pngs, 3);
    EXPECT_TRUE(std::filesystem::exists(pictures + "/index.html"));
}

TEST_F(EnhanceHostTest, TraceIsOneClosedArrayOfTheProcessingScopes)
{
    const std::string trace = Root() + "/traces/trace.json";
    // A user's file whose name the old working file had.
    WriteFile("/traces/trace.json.events", "mine");
    Outcome outcome = Run("demo --root " + Root() + "/demo --count 2 --frames 2 --size 32x16 --json --trace " + trace);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(nlohmann::json::parse(outcome.out)["trace"], trace);
    EXPECT_EQ(ReadFile("/traces/trace.json.events"), "mine");
    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(Root() + "/traces")) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"trace.json", "trace.json.events"}));
    std::ifstream in(trace);
    nlohmann::json events = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(events.is_array()) << ReadFile("/traces/trace.json");
    size_t begins = 0;
    size_t ends = 0;
    bool processed = false;
    for (const nlohmann::json &event : events) {
        begins += event["ph"] == "B" ? 1 : 0;
        ends += event["ph"] == "E" ? 1 : 0;
        processed = processed || event["name"] == "ImageEnhanceDps::OnProcessDone";
    }
    EXPECT_GT(begins, 0u);
    EXPECT_EQ(begins, ends);
    EXPECT_TRUE(processed);
}

// A run's exit status says whether it did what was asked: images failed
// with the errors its options asked for are no failure of the run; a
// dropped image, or one failed for another reason, is.
TEST_F(EnhanceHostTest, ExitStatusSaysWhetherImagesFailedUnasked)
{
    struct Case {
        const char *options;
        int code;
    };
    const Case cases[] = {
        {"--interrupt-after 0", 0},
        // Held back by the hot device beyond the deadline: no final callback.
        {"--thermal high --deadline 1", 3},
    };
    int run = 0;
    for (const Case &c : cases) {
        const Outcome outcome = Run("demo --root " + Root() + "/demo" + std::to_string(run++) +
                                    " --count 2 --frames 2 --size 32x16 --json " + c.options);
        EXPECT_EQ(outcome.code, c.code) << c.options << "\n" << outcome.err;
    }
    // A stored request whose frame the server refuses fails its image.
    const std::string root = ServiceRoot();
    WriteFile("/device" + PP_REQUEST_PATH + "20260101000000000", testsupport::CaptureRecordFile({{4, 5}}));
    WriteFile("/device" + PP_EXTRA_PATH + "5", testsupport::StoredFile(std::string(32, 'f')));
    const Outcome failed = Run("process --root " + root + " --json");
    EXPECT_EQ(failed.code, 3) << failed.err;
    EXPECT_NE(failed.err.find("1 images failed with an error the options did not ask for"), std::string::npos)
        << failed.err;
    // The server's refusal stays in its log, which the run did not ask for.
    EXPECT_EQ(failed.err.find("IPS_PLATFORM"), std::string::npos) << failed.err;
}

TEST_F(EnhanceHostTest, DemoWhileHotFailsEveryImageWithHighThermal)
{
    Outcome outcome = Run("demo --root " + Root() + "/demo --count 2 --frames 2 --size 32x16 --thermal high --json");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json["statusChanges"], nlohmann::json::array({3}));
    EXPECT_EQ(json["images"]["done"], 0);
    ASSERT_EQ(json["images"]["failedByCode"].size(), 1u) << outcome.out;
    EXPECT_EQ(json["images"]["failedByCode"][0]["name"], "HIGH_THERMAL");
    EXPECT_EQ(json["images"]["failedByCode"][0]["count"], 2);
}

// The ids of the images a run's progress lines of `phase` name with
// `what` ("storing ... stored", "processing ... done").
std::set<std::string> Ids(const std::string &progress, const std::string &phase, const std::string &what)
{
    std::set<std::string> ids;
    std::istringstream lines(progress);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string linePhase;
        std::string count;
        std::string id;
        std::string lineWhat;
        if (words >> linePhase >> count >> id >> lineWhat && linePhase == phase && lineWhat == what) {
            ids.insert(id);
        }
    }
    return ids;
}

// The demo's ids are capture times, as the host's capture path makes them,
// so that the expiry pass of a removal leaves the demo's other images
// alone: a removal removes only what it names.
TEST_F(EnhanceHostTest, RemoveDemoRemovesOnlyWhatItNamesAndIdsAreCaptureTimes)
{
    const uint64_t before = enhancehost::RequestIds::FromTime(std::chrono::system_clock::now());
    const std::string root = Root() + "/demo";
    Outcome outcome = Run("demo --root " + root + " --count 4 --frames 2 --size 32x16 --remove 1 --json");
    const uint64_t after = enhancehost::RequestIds::FromTime(std::chrono::system_clock::now());
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json["images"]["done"], 3);
    EXPECT_EQ(json["images"]["failed"], 0);
    EXPECT_EQ(json["images"]["dropped"], 0);
    EXPECT_EQ(json["images"]["removed"], 4);
    const std::set<std::string> ids = Ids(outcome.err, "storing", "stored");
    ASSERT_EQ(ids.size(), 4u) << outcome.err;
    for (const std::string &id : ids) {
        const uint64_t value = std::stoull(id);
        EXPECT_GE(value, before) << id;
        EXPECT_LE(value, after + 4) << id;
    }
    EXPECT_EQ(nlohmann::json::parse(Run("inspect --root " + root + " --json").out)["requests"].size(), 0u);
}

TEST_F(EnhanceHostTest, KilledWhileProcessingAndRestartedLosesNoCapture)
{
    const uint32_t count = 12;
    const std::string root = Root() + "/demo";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(pipeFds[1], STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        close(pipeFds[0]);
        execl(ENHANCE_HOST_BIN, "enhance-host", "demo", "--root", root.c_str(), "--count",
              std::to_string(count).c_str(), "--frames", "4", "--size", "320x240", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    // Without a terminal the demo writes a line per image. The kill follows
    // the first processed image's line at once, while the other images are
    // still on their way through the server (the demo removes none before
    // every final callback came).
    std::string progress;
    bool processing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!processing && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;  // the demo ended (or failed) without processing
        }
        progress.append(buffer, static_cast<size_t>(n));
        // The whole line: it is written in pieces.
        const size_t first = progress.find("processing 1/");
        processing = first != std::string::npos && progress.find('\n', first) != std::string::npos;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // What the demo wrote before the kill reached it.
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        progress.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    ASSERT_TRUE(processing) << progress;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the demo ended before the kill\n" << progress;

    Outcome before = Run("inspect --root " + root + " --json");
    ASSERT_EQ(before.code, 0) << before.err;
    std::set<std::string> stored;
    const nlohmann::json listing = nlohmann::json::parse(before.out);
    for (const nlohmann::json &request : listing["requests"]) {
        stored.insert(request["id"].get<std::string>());
    }
    EXPECT_FALSE(stored.empty()) << progress;
    // Each capture is either still stored or was done (and maybe removed).
    const std::set<std::string> captures = Ids(progress, "storing", "stored");
    ASSERT_EQ(captures.size(), count) << progress;
    const std::set<std::string> done = Ids(progress, "processing", "done");
    for (const std::string &id : captures) {
        EXPECT_TRUE(stored.count(id) != 0 || done.count(id) != 0) << "capture " << id << " lost\n" << progress;
    }

    // None lost, none processed twice: the restart processes exactly the
    // captures the killed run had not finished.
    Outcome restart = Run("process --root " + root + " --json");
    ASSERT_EQ(restart.code, 0) << restart.err;
    nlohmann::json json = nlohmann::json::parse(restart.out);
    const std::set<std::string> again = Ids(restart.err, "processing", "done");
    for (const std::string &id : captures) {
        EXPECT_NE(done.count(id) + again.count(id), 0u) << "capture " << id << " never processed";
        EXPECT_FALSE(done.count(id) != 0 && again.count(id) != 0) << "capture " << id << " processed twice";
    }
    EXPECT_EQ(json["images"]["stored"], stored.size());
    EXPECT_EQ(json["images"]["done"], again.size());
    EXPECT_EQ(json["images"]["failed"], 0);
    EXPECT_EQ(json["images"]["dropped"], 0);
    EXPECT_EQ(json["images"]["removalsQueued"], 0);

    Outcome after = Run("inspect --root " + root + " --json");
    EXPECT_EQ(nlohmann::json::parse(after.out)["requests"].size(), 0u) << after.out;
}

}  // namespace
