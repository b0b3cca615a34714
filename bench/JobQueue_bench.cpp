// One EnqueJob plus one DequeJob with logging below the threshold, beside a
// bare mutex-guarded copy of a shared pointer into a fixed array and back.
// A replaced global operator new counts allocations; the queue must make
// none (allocs_per_iter 0).

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "common/IQIRCommand.h"
#include "platform/Log.h"
#include "scheduler/JobQueue.h"

// GCC takes the replaced operators for a mismatched pairing of new and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        std::abort();
    }
    return p;
}

void *operator new[](std::size_t size)
{
    return ::operator new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return ::operator new(size, tag);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

class AllocationCounter {
public:
    explicit AllocationCounter(benchmark::State &state)
        : m_state(state), m_start(g_allocations.load(std::memory_order_relaxed))
    {
    }
    ~AllocationCounter()
    {
        uint64_t count = g_allocations.load(std::memory_order_relaxed) - m_start;
        m_state.counters["allocs_per_iter"] =
            m_state.iterations() > 0 ? static_cast<double>(count) / static_cast<double>(m_state.iterations()) : 0.0;
    }

private:
    benchmark::State &m_state;
    uint64_t m_start;
};

// A trigger command without a file handle; its constructor's note about the
// missing handle is kept out of the benchmark's output.
std::shared_ptr<QIRCommand> BenchCommand()
{
    platform::LogLevel saved = platform::Log::Threshold();
    platform::Log::SetThreshold(platform::LOG_FATAL);
    std::shared_ptr<QIRCommand> command =
        std::make_shared<TrigProcCommand>(42, 0, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr);
    platform::Log::SetThreshold(saved);
    return command;
}

void BM_JobQueueEnqueDeque(benchmark::State &state)
{
    platform::LogLevel saved = platform::Log::Threshold();
    platform::Log::SetThreshold(platform::LOG_ERROR);
    std::shared_ptr<QIRCommand> command = BenchCommand();
    JobQueue queue;
    RuntimeJob job;
    uint64_t uuid = 0;
    {
        AllocationCounter counter(state);
        for (auto _ : state) {
            (void)queue.EnqueJob(++uuid, command);
            benchmark::DoNotOptimize(queue.DequeJob(job));
            benchmark::DoNotOptimize(job.uuid);
        }
    }
    platform::Log::SetThreshold(saved);
}
BENCHMARK(BM_JobQueueEnqueDeque);

void BM_JobQueueEnqueDeque_Baseline(benchmark::State &state)
{
    std::shared_ptr<QIRCommand> command = BenchCommand();
    std::mutex mutex;
    std::array<std::shared_ptr<QIRCommand>, JobQueue::JOB_QUEUE_SIZE> slots;
    std::shared_ptr<QIRCommand> out;
    uint32_t index = 0;
    {
        AllocationCounter counter(state);
        for (auto _ : state) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                slots[index] = command;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                out = slots[index];
            }
            index = (index + 1) % JobQueue::JOB_QUEUE_SIZE;
            benchmark::DoNotOptimize(out.get());
        }
    }
}
BENCHMARK(BM_JobQueueEnqueDeque_Baseline);

}  // namespace
BENCHMARK_MAIN();
