// Cost of the executor's two paths, each beside its baseline:
// - ASYNC: from handing one entry to ExecuteCommand until its handler starts
//   on the worker, against a bare std::mutex/std::condition_variable hand-off
//   of one std::function to a waiting thread;
// - SYNC: the round trip of one entry through ExecuteCommand, against calling
//   the same handler directly.
// Each with logging below the threshold, then with info lines written by the
// file sink (the baselines then write the same number of info lines).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareWorker.h"
#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/ICmdHandler.h"
#include "executor/ScheduleImplement.h"
#include "platform/FileLogSink.h"
#include "platform/Log.h"
#include "platform/Parameter.h"
#include "tests/support/ScheduleImplementPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t BENCH_UUID = 4242;

// The moment a handler started, handed from the worker to the bench thread.
class StartSignal {
public:
    void Mark()
    {
        Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_at = now;
        m_started = true;
        m_cond.notify_one();
    }
    Clock::time_point Take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this]() { return m_started; });
        m_started = false;
        return m_at;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_started = false;
    Clock::time_point m_at;
};

StartSignal g_started;

// SYNC runs of the handler, so that a case can tell that its calls reached it.
std::atomic<uint64_t> g_syncRuns{0};

// Serves the otherwise unused execute type GET_UUID: an ASYNC run marks its
// start, a SYNC run only counts itself, so only the executor's own cost remains.
class BenchHandler : public ICmdHandler {
public:
    explicit BenchHandler(const std::string &) : ICmdHandler(QIRExecuteType::GET_UUID) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &) override
    {
        if (command->m_schedulerType != QIRSchedulerType::SYNC) {
            g_started.Mark();
        } else {
            g_syncRuns.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    }
};

// Checks after a SYNC case that every call returned 0 and ran the handler.
void CheckSyncRuns(benchmark::State &state, uint64_t runsBefore, uint64_t failedCalls)
{
    const uint64_t runs = g_syncRuns.load() - runsBefore;
    if (failedCalls != 0) {
        state.SkipWithError("a synchronous call did not return 0");
    } else if (runs != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("the handler did not run once per synchronous call");
    }
}

const int g_registered = GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<BenchHandler>("BenchHandler");

// Logging for one case: below the threshold, or info lines into a file.
class LogSetup {
public:
    explicit LogSetup(bool fileSink) : m_saved(platform::Log::Threshold())
    {
        if (!fileSink) {
            platform::Log::SetThreshold(platform::LOG_WARN);
            return;
        }
        char path[] = "/tmp/ips-exec-bench-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) {
            close(fd);
        }
        m_path = path;
        m_sink = std::make_unique<platform::FileLogSink>(m_path);
        platform::Log::SetSink(m_sink.get());
        platform::Log::SetThreshold(platform::LOG_INFO);
    }
    ~LogSetup()
    {
        platform::Log::SetThreshold(m_saved);
        if (m_sink != nullptr) {
            platform::Log::SetSink(nullptr);
            m_sink.reset();
            unlink(m_path.c_str());
        }
    }

private:
    platform::LogLevel m_saved;
    std::string m_path;
    std::unique_ptr<platform::FileLogSink> m_sink;
};

ScheduleImplement *MakeExecutor()
{
    platform::Parameters::Clear();  // the executor's own worker queue
    QIRMsgCallback callback = [](const QIRMsgDescriptor &) {};
    return static_cast<ScheduleImplement *>(IScheduleImplement::Create(callback));
}

ExecuteCmdInfo Entry(QIRSchedulerType schedulerType)
{
    ExecuteCmdInfo info;
    info.uuid = BENCH_UUID;
    info.command = std::make_shared<QIRCommand>(schedulerType, QIRExecuteType::GET_UUID, QIRReqType::CAP);
    return info;
}

void RunAsync(benchmark::State &state, bool fileSink)
{
    LogSetup logs(fileSink);
    ScheduleImplement *impl = MakeExecutor();
    if (g_registered != 0 || impl == nullptr) {
        state.SkipWithError("executor not available");
        return;
    }
    const std::vector<ExecuteCmdInfo> batch = {Entry(QIRSchedulerType::ASYNC)};
    std::string name;
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        impl->ExecuteCommand(batch);
        Clock::time_point started = g_started.Take();
        state.SetIterationTime(std::chrono::duration<double>(started - begin).count());
        // Let the run leave its watch so that every hand-off finds the
        // worker asleep, as the baseline's does.
        while (testsupport::ScheduleImplementPeer::FindWatchItem(*impl, BENCH_UUID, name)) {
            std::this_thread::yield();
        }
    }
    IScheduleImplement::Destroy(impl);
}

void RunAsyncBaseline(benchmark::State &state, bool fileSink)
{
    LogSetup logs(fileSink);
    bench::BareWorker worker;
    uint64_t uuid = BENCH_UUID;
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        IPS_LOGI("ExecuteCommandAsync uuid = %{public}lu", uuid);
        worker.Submit([]() { g_started.Mark(); });
        Clock::time_point started = g_started.Take();
        state.SetIterationTime(std::chrono::duration<double>(started - begin).count());
    }
}

void RunSync(benchmark::State &state, bool fileSink)
{
    LogSetup logs(fileSink);
    ScheduleImplement *impl = MakeExecutor();
    if (g_registered != 0 || impl == nullptr) {
        state.SkipWithError("executor not available");
        return;
    }
    const std::vector<ExecuteCmdInfo> batch = {Entry(QIRSchedulerType::SYNC)};
    const uint64_t runsBefore = g_syncRuns.load();
    uint64_t failedCalls = 0;
    for (auto _ : state) {
        failedCalls += impl->ExecuteCommand(batch) != 0 ? 1 : 0;
    }
    IScheduleImplement::Destroy(impl);
    CheckSyncRuns(state, runsBefore, failedCalls);
}

void RunSyncBaseline(benchmark::State &state, bool fileSink)
{
    LogSetup logs(fileSink);
    std::shared_ptr<ICmdHandler> handler = std::make_shared<BenchHandler>("BenchHandler");
    QIRMsgCallback callback = [](const QIRMsgDescriptor &) {};
    const std::vector<ExecuteCmdInfo> batch = {Entry(QIRSchedulerType::SYNC)};
    const uint64_t runsBefore = g_syncRuns.load();
    uint64_t failedCalls = 0;
    for (auto _ : state) {
        failedCalls += handler->Execute(batch[0].command, callback) != 0 ? 1 : 0;
    }
    CheckSyncRuns(state, runsBefore, failedCalls);
}

void BM_ExecuteAsync(benchmark::State &state)
{
    RunAsync(state, false);
}
void BM_ExecuteAsync_Baseline(benchmark::State &state)
{
    RunAsyncBaseline(state, false);
}
void BM_ExecuteAsyncFileLog(benchmark::State &state)
{
    RunAsync(state, true);
}
void BM_ExecuteAsyncFileLog_Baseline(benchmark::State &state)
{
    RunAsyncBaseline(state, true);
}
BENCHMARK(BM_ExecuteAsync)->UseManualTime();
BENCHMARK(BM_ExecuteAsync_Baseline)->UseManualTime();
BENCHMARK(BM_ExecuteAsyncFileLog)->UseManualTime();
BENCHMARK(BM_ExecuteAsyncFileLog_Baseline)->UseManualTime();

void BM_ExecuteSync(benchmark::State &state)
{
    RunSync(state, false);
}
void BM_ExecuteSync_Baseline(benchmark::State &state)
{
    RunSyncBaseline(state, false);
}
void BM_ExecuteSyncFileLog(benchmark::State &state)
{
    RunSync(state, true);
}
void BM_ExecuteSyncFileLog_Baseline(benchmark::State &state)
{
    RunSyncBaseline(state, true);
}
BENCHMARK(BM_ExecuteSync);
BENCHMARK(BM_ExecuteSync_Baseline);
BENCHMARK(BM_ExecuteSyncFileLog);
BENCHMARK(BM_ExecuteSyncFileLog_Baseline);

}  // namespace

BENCHMARK_MAIN();
