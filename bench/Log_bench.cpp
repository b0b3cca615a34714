// Cost of a log call below the threshold and of one line written by the file
// sink, each beside its baseline: a branch on a level, and vsnprintf of the
// same printf format into a stack buffer plus one write(2).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/FileLogSink.h"
#include "platform/Log.h"

namespace {

// An atomic with a relaxed load keeps the baseline's comparison a real run-time check instead of
// one folded into a constant.
std::atomic<int> g_level{platform::LOG_INFO};

void BM_LogDisabled(benchmark::State &state)
{
    platform::Log::SetThreshold(platform::LOG_INFO);
    uint64_t id = 42;
    for (auto _ : state) {
        IPS_LOGD("enter EnqueJob uuID=%{public}lu, execType=%{public}u, tail=%{public}u", id, 3u, 1u);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_LogDisabled);

void BM_LogDisabled_Baseline(benchmark::State &state)
{
    uint64_t id = 42;
    for (auto _ : state) {
        if (platform::LOG_DEBUG >= g_level.load(std::memory_order_relaxed)) {
            benchmark::DoNotOptimize(id);
        }
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_LogDisabled_Baseline);

std::string BenchFile()
{
    // mkstemp replaces the X characters in place, so this has to be a writable array. The file
    // stays behind after the close; callers reopen it by path and unlink it.
    char path[] = "/tmp/ips-log-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        close(fd);
    }
    return path;
}

void BM_LogFileSink(benchmark::State &state)
{
    std::string path = BenchFile();
    {
        platform::FileLogSink sink(path);
        // The log now points at a local object, so the sink is unset before this block ends and
        // destroys it. The file is unlinked only after that.
        platform::Log::SetSink(&sink);
        platform::Log::SetThreshold(platform::LOG_INFO);
        uint64_t id = 42;
        for (auto _ : state) {
            IPS_LOGI("enter EnqueJob uuID=%{public}lu, execType=%{public}u, tail=%{public}u", id, 3u, 1u);
        }
        platform::Log::SetSink(nullptr);
    }
    unlink(path.c_str());
}
BENCHMARK(BM_LogFileSink);

__attribute__((format(printf, 2, 3))) void FormatAndWrite(int fd, const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the untruncated length: a line of 80 characters is written whole,
        // while one of 1500 is cut to the 1023 that fit before the terminator. A negative result
        // writes nothing.
        ssize_t ignored = write(fd, buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : 1023);
        benchmark::DoNotOptimize(ignored);
    }
}

void BM_LogFileSink_Baseline(benchmark::State &state)
{
    std::string path = BenchFile();
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    uint64_t id = 42;
    for (auto _ : state) {
        // The file, line and function prefix is passed as fixed arguments, so the baseline formats
        // a full log line too.
        FormatAndWrite(fd, "%s:%d %s() enter EnqueJob uuID=%lu, execType=%u, tail=%u\n", "JobQueue", 57, "EnqueJob", id,
                       3u, 1u);
    }
    close(fd);
    unlink(path.c_str());
}
BENCHMARK(BM_LogFileSink_Baseline);

}  // namespace

BENCHMARK_MAIN();
