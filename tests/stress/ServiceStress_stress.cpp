// The whole service under a mixed load of both front ends from eight client
// threads (tests/stress/ServiceLoad.h): every ProcessImage that was not
// dropped as already processing gets exactly one final callback, none comes
// for an image after its last one, the stored byte count follows the disk,
// and shutdown returns promptly. Seeded: the seed is printed, and
// IPS_STRESS_SEED replays it; IPS_STRESS_CALLS sets the number of calls
// (10000 by default, 2500 in the slower sanitizer builds) and IPS_STRESS_WEIGHTS the mix (comma-separated weights
// in the order of stress::LoadOp); IPS_STRESS_LOG names a file that gets
// every log line of the load.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/stress/ServiceLoad.h"
#include "tests/stress/StageDisk.h"
#include "tests/support/SanitizerScale.h"
#include "tests/support/ServiceTest.h"

namespace {

using namespace std::chrono_literals;

constexpr auto SHUTDOWN_BOUND = 5s;

uint32_t EnvOr(const char *name, uint32_t fallback)
{
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

class ServiceStress : public testsupport::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        Ips().Init();
        Dps().RegisterCallback(m_client);
    }

    // Ids and devices no earlier test of the process used.
    static stress::LoadOptions Options(uint32_t seed)
    {
        static std::atomic<uint64_t> nextBase{1};
        static std::atomic<int32_t> nextDevice{500};
        stress::LoadOptions options;
        options.seed = seed;
        options.calls = EnvOr("IPS_STRESS_CALLS", testsupport::ScaledCount(10000, 2500));
        options.firstRequestId = nextBase.fetch_add(1) * 1000000;
        options.firstDevice = nextDevice.fetch_add(options.devices);
        if (const char *weights = std::getenv("IPS_STRESS_WEIGHTS")) {
            options.weights.clear();
            for (const char *p = weights; *p != '\0';) {
                char *end = nullptr;
                options.weights.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
            }
        }
        return options;
    }

    static uint32_t Seed()
    {
        const uint32_t seed = EnvOr("IPS_STRESS_SEED", std::random_device{}());
        std::printf("stress seed %u (replay: IPS_STRESS_SEED=%u)\n", seed, seed);
        return seed;
    }

    // Drops the controller as the last front end lets go of it and returns
    // how long that took.
    std::chrono::milliseconds ShutDown()
    {
        const auto begin = std::chrono::steady_clock::now();
        Dps().Initialize(nullptr);
        Ips().Initialize(nullptr);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }

    std::shared_ptr<stress::LoadClient> m_client = std::make_shared<stress::LoadClient>();
};

TEST_F(ServiceStress, EveryImageGetsOneFinalUnderMixedCallsFromEightThreads)
{
    stress::LoadOptions options = Options(Seed());
    stress::LoadResult result = stress::ServiceLoad(options, m_client).Run();
    const stress::LoadClient::Summary &summary = result.summary;

    EXPECT_EQ(result.calls, options.calls);
    EXPECT_EQ(result.failedWrites, 0u);
    EXPECT_TRUE(result.allFinals) << summary.owed << " ProcessImage calls still owed a final";
    EXPECT_TRUE(summary.violations.empty())
        << summary.violations.size()
        << " finals too many, first: " << (summary.violations.empty() ? "" : summary.violations[0]);
    EXPECT_EQ(summary.finals + summary.drops, result.processCalls);
    EXPECT_GT(summary.done, 0u);

    const std::chrono::milliseconds shutdown = ShutDown();
    EXPECT_LT(shutdown, SHUTDOWN_BOUND);
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), stress::StageDiskBytes());
    std::printf("%lu calls (%lu ProcessImage, %lu dropped), %lu finals (%lu done) in %.2f s; shutdown %ld ms\n",
                static_cast<unsigned long>(result.calls), static_cast<unsigned long>(result.processCalls),
                static_cast<unsigned long>(summary.drops), static_cast<unsigned long>(summary.finals),
                static_cast<unsigned long>(summary.done), result.seconds, static_cast<long>(shutdown.count()));
    for (const auto &entry : summary.errorCodes) {
        std::printf("  client error %d: %lu\n", entry.first, static_cast<unsigned long>(entry.second));
    }
}

// Shutdown while the worker still has images queued: it returns promptly,
// and no image that already had its final gets another.
TEST_F(ServiceStress, ShutdownWithImagesQueuedReturnsPromptly)
{
    stress::LoadOptions options = Options(Seed());
    options.calls = 400;
    options.weights = {1};
    options.initialCaptures = 40;
    options.finalsQuiet = 1s;
    options.maxInFlight = 0;
    stress::ServiceLoad load(options, m_client);
    std::thread runner([&load]() { (void)load.Run(); });
    // Once a few images are through, the rest are queued.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (m_client->Finals() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const std::chrono::milliseconds shutdown = ShutDown();
    EXPECT_LT(shutdown, SHUTDOWN_BOUND);
    runner.join();
    stress::LoadClient::Summary summary = m_client->Summarize();
    EXPECT_TRUE(summary.violations.empty()) << summary.violations.size() << " finals too many";
    std::printf("shutdown with %lu ProcessImage calls without a final (queued, or made after it): %ld ms\n",
                static_cast<unsigned long>(summary.owed), static_cast<long>(shutdown.count()));
}

}  // namespace
