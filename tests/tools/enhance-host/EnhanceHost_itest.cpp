// enhance-host run as a user runs it, against the built libimage_enhance.so.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace
