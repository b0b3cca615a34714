// The stress test's mixed load (tests/stress/ServiceLoad.h) from 1, 4 and 8
// client threads, beside its baseline:
// - BM_ServiceStress/N: N client threads share the calls of one load, with
//   up to 16 images in flight, as the stress test runs it;
// - BM_ServiceStress_Baseline/N: the same load with at most one image in
//   flight, so no image waits behind another on the worker.
// Images run one at a time on the worker by design; the difference is what
// queueing costs a client. Time is from the first call to the last final.
// Counters: calls and images (final callbacks) per second, images done per
// second, and the latency from ProcessImage to its final callback (p50, p99).
// Info lines are formatted (and discarded) while a load runs: the load
// tells a call the front end dropped by its line.

#include <benchmark/benchmark.h>

#include "bench/TempDeviceRoot.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/Type2InstMap.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"
#include "tests/stress/ServiceLoad.h"

namespace {

constexpr uint32_t CALLS = 2000;

// The service brought up once per process over a fresh device root; the
// root is removed at exit.
class BenchService {
public:
    static BenchService &Get()
    {
        static BenchService service;
        return service;
    }

    // Options of the next load: ids and devices no earlier load used.
    stress::LoadOptions NextOptions(uint32_t threads)
    {
        stress::LoadOptions options;
        options.threads = threads;
        options.calls = CALLS;
        options.seed = ++m_loads;
        options.firstRequestId = uint64_t{m_loads} * 1000000;
        options.firstDevice = static_cast<int32_t>(m_loads) * options.devices;
        options.finalsQuiet = std::chrono::seconds(10);
        return options;
    }

    // Every load starts from an empty store.
    static void Empty()
    {
        yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP)->RemoveAllRequest();
        yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(QIRReqType::CAP)->SyncSavedRequestTotalSize();
    }

private:
    BenchService()
    {
        platform::Log::SetThreshold(platform::LOG_FATAL);
        stress::ServiceLoad::WriteThermalNode(false);
        InitImageEnhanceService();
        ImageEnhanceIps::GetInstance().Init();
    }

    bench::TempDeviceRoot m_root{"ips-stress-bench"};
    uint32_t m_loads = 0;
};

void RunLoad(benchmark::State &state, uint64_t maxInFlight)
{
    BenchService &service = BenchService::Get();
    double calls = 0;
    double finals = 0;
    double done = 0;
    double seconds = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        stress::LoadOptions options = service.NextOptions(static_cast<uint32_t>(state.range(0)));
        options.maxInFlight = maxInFlight;
        auto client = std::make_shared<stress::LoadClient>();
        ImageEnhanceDps::GetInstance().RegisterCallback(client);
        const stress::LoadResult result = stress::ServiceLoad(options, client).Run();
        ImageEnhanceDps::GetInstance().RegisterCallback(nullptr);
        service.Empty();
        if (!result.allFinals || !result.summary.violations.empty()) {
            state.SkipWithError("a ProcessImage got no final or more than one");
            return;
        }
        state.SetIterationTime(result.seconds);
        calls += static_cast<double>(result.calls);
        finals += static_cast<double>(result.summary.finals);
        done += static_cast<double>(result.summary.done);
        seconds += result.seconds;
        latencies.insert(latencies.end(), result.summary.latenciesUs.begin(), result.summary.latenciesUs.end());
    }
    stress::LoadResult all;
    all.summary.latenciesUs = std::move(latencies);
    state.counters["calls_per_s"] = calls / seconds;
    state.counters["images_per_s"] = finals / seconds;
    state.counters["done_per_s"] = done / seconds;
    state.counters["p50_us"] = all.Percentile(0.50);
    state.counters["p99_us"] = all.Percentile(0.99);
}

void BM_ServiceStress(benchmark::State &state)
{
    RunLoad(state, 16);
}
BENCHMARK(BM_ServiceStress)->Arg(1)->Arg(4)->Arg(8)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ServiceStress_Baseline(benchmark::State &state)
{
    RunLoad(state, 1);
}
BENCHMARK(BM_ServiceStress_Baseline)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
