// Cost of the deferred-processing front end on the client's thread, each
// beside its baseline:
// - ProcessImage, from the call until it returns, with the real controller
//   whose thread takes the command, against one bare std::mutex /
//   std::condition_variable hand-off of one std::function to a waiting
//   thread;
// - GetPendingImages over 2,000 stored requests, against copying 2,000 ids
//   into strings with std::to_string.
// Logging stays below the threshold. Between iterations both sides let
// their consumer thread go back to sleep, outside the measured time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareWorker.h"
#include "common/Type2InstMap.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/Parameter.h"
#include "request/RequestManager.h"
#include "request/RequestStateCtrlerMgr.h"
#include "service/ImageEnhanceDps.h"
#include "service/ImageEnhanceServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t STORED_REQUESTS = 2000;
// Request ids as the capture path makes them: 19 decimal digits.
constexpr uint64_t FIRST_ID = 1700000000000000000ULL;
constexpr auto SETTLE = std::chrono::microseconds(200);

// The service up in a scratch device root, for the whole run.
class Service {
public:
    static Service &Get()
    {
        static Service service;
        return service;
    }
    ImageEnhanceDps &Dps() { return *GetImageEnhanceDps(); }
    RequestManager &Store() { return *yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP); }
    RequestStateCtrlerMgr &StateCtrlers()
    {
        return *yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
    }

private:
    Service()
    {
        platform::Log::SetThreshold(platform::LOG_FATAL);
        char pattern[] = "/tmp/ips-frontend-bench-XXXXXX";
        const char *made = mkdtemp(pattern);
        m_root = made != nullptr ? made : "/tmp/ips-frontend-bench";
        platform::DeviceRoot::Set(m_root);
        platform::Parameters::Clear();
        InitImageEnhanceService();
    }
    ~Service()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    std::string m_root;
};

void BM_ProcessImageCall(benchmark::State &state)
{
    Service &service = Service::Get();
    ImageEnhanceDps &dps = service.Dps();
    uint64_t id = FIRST_ID;
    for (auto _ : state) {
        const std::string imageId = std::to_string(++id);
        const Clock::time_point begin = Clock::now();
        dps.ProcessImage(imageId);
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        service.StateCtrlers().DestoryCtrler(id);
        std::this_thread::sleep_for(SETTLE);
    }
}

void BM_ProcessImageCall_Baseline(benchmark::State &state)
{
    bench::BareWorker worker;
    uint64_t id = FIRST_ID;
    uint64_t taken = 0;
    for (auto _ : state) {
        const uint64_t requestId = ++id;
        const Clock::time_point begin = Clock::now();
        worker.Submit([&taken, requestId]() { benchmark::DoNotOptimize(taken = requestId); });
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        std::this_thread::sleep_for(SETTLE);
    }
}
BENCHMARK(BM_ProcessImageCall)->UseManualTime()->MinTime(0.2);
BENCHMARK(BM_ProcessImageCall_Baseline)->UseManualTime()->MinTime(0.2);

void BM_GetPendingImages(benchmark::State &state)
{
    Service &service = Service::Get();
    service.Store().RemoveAllRequest();
    for (size_t i = 0; i < STORED_REQUESTS; ++i) {
        service.Store().CreateRequestData(FIRST_ID + i * 1000);
    }
    ImageEnhanceDps &dps = service.Dps();
    for (auto _ : state) {
        std::vector<std::string> images;
        dps.GetPendingImages(images);
        benchmark::DoNotOptimize(images.data());
        if (images.size() != STORED_REQUESTS) {
            state.SkipWithError("pending images missing");
            break;
        }
    }
    service.Store().RemoveAllRequest();
}

void BM_GetPendingImages_Baseline(benchmark::State &state)
{
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < STORED_REQUESTS; ++i) {
        ids.push_back(FIRST_ID + i * 1000);
    }
    for (auto _ : state) {
        std::vector<std::string> images;
        images.reserve(ids.size());
        for (uint64_t id : ids) {
            images.push_back(std::to_string(id));
        }
        benchmark::DoNotOptimize(images.data());
    }
}
BENCHMARK(BM_GetPendingImages);
BENCHMARK(BM_GetPendingImages_Baseline);

}  // namespace

BENCHMARK_MAIN();
