// enhance-host run as a user runs it, against the built libimage_enhance.so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/DeviceTest.h"
#include "tools/enhance-host/GreyPng.h"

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

    // The demo needs the capture writer; until this build has one, the demo
    // tests have nothing to run.
    bool DemoUnavailable(const Outcome &outcome) const
    {
        return outcome.err.find("no capture writer") != std::string::npos;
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
    if (DemoUnavailable(outcome)) {
        GTEST_SKIP() << outcome.err;
    }
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json["images"]["stored"], 3);
    EXPECT_EQ(json["images"]["done"], 3);
    EXPECT_EQ(json["images"]["failed"], 0);
    EXPECT_EQ(json["images"]["dropped"], 0);
    ASSERT_TRUE(json.contains("psnr")) << outcome.out;
    EXPECT_EQ(json["psnr"]["pictures"], 3);
    EXPECT_GE(json["psnr"]["gainDb"].get<double>(), 10.0 * std::log10(frames) - 1.0);
    std::string pictures = root + "/enhance-host/pictures";
    for (const auto &entry : std::filesystem::directory_iterator(pictures)) {
        if (entry.path().extension() != ".png") {
            continue;
        }
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> levels;
        std::string error;
        EXPECT_EQ(enhancehost::GreyPng::Read(entry.path().string(), width, height, levels, error), 0) << error;
        EXPECT_EQ(height, 48u);
    }
    EXPECT_TRUE(std::filesystem::exists(pictures + "/index.html"));
}

TEST_F(EnhanceHostTest, DemoWhileHotFailsEveryImageWithHighThermal)
{
    Outcome outcome = Run("demo --root " + Root() + "/demo --count 2 --frames 2 --size 32x16 --thermal high --json");
    if (DemoUnavailable(outcome)) {
        GTEST_SKIP() << outcome.err;
    }
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json["statusChanges"], nlohmann::json::array({3}));
    EXPECT_EQ(json["images"]["done"], 0);
    ASSERT_EQ(json["images"]["failedByCode"].size(), 1u) << outcome.out;
    EXPECT_EQ(json["images"]["failedByCode"][0]["name"], "HIGH_THERMAL");
    EXPECT_EQ(json["images"]["failedByCode"][0]["count"], 2);
}

TEST_F(EnhanceHostTest, KilledWhileProcessingAndRestartedLosesNoCapture)
{
    const std::string root = Root() + "/demo";
    const std::string errPath = Root() + "/killed-stderr.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        dup2(err, STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        execl(ENHANCE_HOST_BIN, "enhance-host", "demo", "--root", root.c_str(), "--count", "12", "--frames", "4",
              "--size", "320x240", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Without a terminal the demo writes a line per image; the first
    // processed one means the rest are on their way through the server.
    bool processing = false;
    bool exited = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!processing && !exited && std::chrono::steady_clock::now() < deadline) {
        processing = ReadFile("/killed-stderr.txt").find("processing 1/") != std::string::npos;
        exited = !processing && waitpid(pid, &status, WNOHANG) == pid;
        if (!processing && !exited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string err = ReadFile("/killed-stderr.txt");
    if (err.find("no capture writer") != std::string::npos) {
        GTEST_SKIP() << err;
    }
    ASSERT_TRUE(processing) << err;

    Outcome before = Run("inspect --root " + root + " --json");
    ASSERT_EQ(before.code, 0) << before.err;
    size_t stored = nlohmann::json::parse(before.out)["requests"].size();
    EXPECT_GT(stored, 0u) << "the demo finished before it was killed";

    Outcome restart = Run("process --root " + root + " --json");
    ASSERT_EQ(restart.code, 0) << restart.err;
    nlohmann::json json = nlohmann::json::parse(restart.out);
    EXPECT_EQ(json["images"]["stored"], stored);
    EXPECT_EQ(json["images"]["done"], stored);
    EXPECT_EQ(json["images"]["failed"], 0);
    EXPECT_EQ(json["images"]["dropped"], 0);
    EXPECT_EQ(json["images"]["removalsQueued"], 0);

    Outcome after = Run("inspect --root " + root + " --json");
    EXPECT_EQ(nlohmann::json::parse(after.out)["requests"].size(), 0u) << after.out;
}

}  // namespace
