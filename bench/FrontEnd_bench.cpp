// Cost of the deferred-processing front end on the client's thread, each
// beside its baseline:
// - ProcessImage, from the call until it returns, with the real controller
//   whose thread takes the command, against one bare std::mutex /
//   std::condition_variable hand-off of one std::function to a waiting
//   thread;
// - GetPendingImages over 2,000 stored requests, against copying 2,000 ids
//   into strings with std::to_string.
// Logging stays below the threshold. Between iterations both sides let
// their consumer thread go back to sleep, outside the measured time. The
// ProcessImage case fails unless every call's command reached the service's
// trigger handler.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareWorker.h"
#include "common/GenericFactory.h"
#include "common/Type2InstMap.h"
#include "executor/ICmdHandler.h"
#include "executor/handlers/RequestHandler.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/Parameter.h"
#include "request/RequestManager.h"
#include "request/RequestStateCtrlerMgr.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t STORED_REQUESTS = 2000;
// Request ids as the capture path makes them: 19 decimal digits.
constexpr uint64_t FIRST_ID = 1700000000000000000ULL;
constexpr auto SETTLE = std::chrono::microseconds(200);

// The service's own trigger handler, counting its runs so that the call's
// case can tell its commands were taken and handled. It sorts before
// "RequestHandler", so it is the one the registry hands the commands to.
class CountedRequestHandler : public RequestHandler {
public:
    explicit CountedRequestHandler(const std::string &name) : RequestHandler(name) {}
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override
    {
        const int32_t ret = RequestHandler::Execute(std::move(command), callback);
        platform::MutexLock lock(s_mutex);
        ++s_runs;
        s_cond.NotifyAll();
        return ret;
    }
    static uint64_t Runs()
    {
        platform::MutexLock lock(s_mutex);
        return s_runs;
    }
    // Waits until the handler has run `runs` times in all; false on time-out.
    static bool WaitForRuns(uint64_t runs)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        platform::MutexLock lock(s_mutex);
        while (s_runs < runs) {
            if (!s_cond.WaitUntil(lock, deadline)) {
                return s_runs >= runs;
            }
        }
        return true;
    }

private:
    static platform::Mutex s_mutex;
    static platform::CondVar s_cond;
    static uint64_t s_runs GUARDED_BY(s_mutex);
};
platform::Mutex CountedRequestHandler::s_mutex;
platform::CondVar CountedRequestHandler::s_cond;
uint64_t CountedRequestHandler::s_runs = 0;

const int g_counted =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<CountedRequestHandler>("CountedRequestHandler");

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
    const uint64_t runsBefore = CountedRequestHandler::Runs();
    for (auto _ : state) {
        const std::string imageId = std::to_string(++id);
        const Clock::time_point begin = Clock::now();
        dps.ProcessImage(imageId);
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        service.StateCtrlers().DestoryCtrler(id);
        std::this_thread::sleep_for(SETTLE);
    }
    // A command the scheduler refused would have been timed as a fast call.
    if (g_counted != 0 || !CountedRequestHandler::WaitForRuns(runsBefore + state.iterations())) {
        state.SkipWithError("not every ProcessImage call reached the trigger handler");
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
