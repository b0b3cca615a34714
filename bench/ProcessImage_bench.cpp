// One image processed through the whole service, beside its baseline:
// - BM_ProcessImage: from ProcessImage until OnProcessDone for a stored
//   capture of 5 frames of 1920x1080 NV21 whose files are in the page cache,
//   the reference server merging them (front end, scheduler, executor,
//   trigger handler, generator, IPS controller, session, bridge, messages);
// - BM_ProcessImage_Baseline: the longer of the two stages that overlap in
//   the pipeline, timed apart on one thread in each iteration: reading the
//   same 5 frame files with fread into page-aligned buffers, and the server's
//   own merge of those buffers (the bridge's Start, TransformFrame and Stop
//   called directly); counters give both.
// - BM_ProcessImagePeakMemory: the process's heap at the peak of one run for
//   captures of 4, 16 and 64 frames of 1920x1080 grey (2 MiB each); the
//   growth from 4 to 64 frames, in frames, has to stay a small constant,
//   since the generator reads a bounded number of frames ahead.
// - BM_FramePath/F: ProcessImage until OnProcessDone for a stored capture of
//   F frames of 1920x1080 grey with the server only touching each page of a
//   frame: the service's own cost; counters give the time to the first frame
//   at the server;
// - BM_FramePath_Baseline/F: the same frame payloads pread into reused
//   page-aligned buffers on one thread (page offset matching the file's),
//   with the time to read one frame.
// - BM_ProcessImageTraced: BM_ProcessImage's runs with tracing on, beside
//   the same runs with tracing off (_Baseline).
// Counters: the heap one run needs at its peak beside the sum of the frame
// sizes, and (BM_ProcessImage) the time from ProcessImage until the first
// frame reaches the server. Logging is off (threshold fatal).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/TempDeviceRoot.h"
#include "host/ips-server/IpsBridge.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsServer.h"
#include "host/ips-server/IpsServerControl.h"
#include "image_enhance/IImageEnhanceDpsCallback.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/Trace.h"
#include "tools/capture-writer/CaptureWriter.h"

namespace {

using bench::AlignedBuffer;
using bench::AllocAligned;
using bench::FreadStored;

constexpr uint64_t REQUEST_ID = 7;
constexpr int32_t DEVICE = 1;
constexpr int32_t BASELINE_DEVICE = 2;
constexpr uint32_t FRAMES = 5;
constexpr uint32_t WIDTH = 1920;
constexpr uint32_t HEIGHT = 1080;
constexpr auto LONG_WAIT = std::chrono::seconds(30);

}  // namespace

// Live heap bytes of the process, and their peak since the last reset: every
// operator new of the binary is counted (the camera buffers, the server's
// frames and merge buffers, the generator's queue alike).
namespace {
std::atomic<uint64_t> g_live{0};
std::atomic<uint64_t> g_peak{0};

void *Track(void *p)
{
    if (p != nullptr) {
        const uint64_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
        uint64_t peak = g_peak.load(std::memory_order_relaxed);
        while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
        }
    }
    return p;
}

// Out of line: inlined into a replaced operator delete, g++ takes the free
// for one of a block from the library's operator new.
__attribute__((noinline)) void Untrack(void *p)
{
    if (p != nullptr) {
        g_live.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}

void *AlignedAlloc(size_t size, std::align_val_t align)
{
    void *p = nullptr;
    const size_t alignment = std::max(static_cast<size_t>(align), sizeof(void *));
    return posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0 ? Track(p) : nullptr;
}

// The peak of live heap bytes over `run`, above what was live before it.
template <class Run>
uint64_t PeakOf(Run run)
{
    const uint64_t before = g_live.load();
    g_peak.store(before);
    run();
    const uint64_t peak = g_peak.load();
    return peak > before ? peak - before : 0;
}

// The peak of all live heap bytes of the process over `run`: blocks that
// earlier runs left in the camera buffer pool count too, as they do in the
// process's memory.
template <class Run>
uint64_t ProcessPeakOf(Run run)
{
    g_peak.store(g_live.load());
    run();
    return g_peak.load();
}
}  // namespace

void *operator new(size_t size)
{
    void *p = Track(std::malloc(size == 0 ? 1 : size));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void *operator new[](size_t size)
{
    return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return Track(std::malloc(size == 0 ? 1 : size));
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return Track(std::malloc(size == 0 ? 1 : size));
}
void *operator new(size_t size, std::align_val_t align)
{
    void *p = AlignedAlloc(size, align);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void *operator new[](size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void *operator new(size_t size, std::align_val_t align, const std::nothrow_t &) noexcept
{
    return AlignedAlloc(size, align);
}
void *operator new[](size_t size, std::align_val_t align, const std::nothrow_t &) noexcept
{
    return AlignedAlloc(size, align);
}
void operator delete(void *p) noexcept
{
    Untrack(p);
}
void operator delete[](void *p) noexcept
{
    Untrack(p);
}
void operator delete(void *p, size_t) noexcept
{
    Untrack(p);
}
void operator delete[](void *p, size_t) noexcept
{
    Untrack(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    Untrack(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    Untrack(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept
{
    Untrack(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
    Untrack(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    Untrack(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    Untrack(p);
}
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    Untrack(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    Untrack(p);
}

namespace {

// A capture of WIDTH x HEIGHT frames on DEVICE.
capturewriter::CaptureOptions CaptureOf(uint64_t requestId, uint32_t frames, ImageEnhance::IpsPixelFormat format)
{
    capturewriter::CaptureOptions options;
    options.requestId = requestId;
    options.deviceId = DEVICE;
    options.frameCount = frames;
    options.width = WIDTH;
    options.height = HEIGHT;
    options.format = format;
    return options;
}

class DoneSignal : public IImageEnhanceDpsCallback {
public:
    void OnProcessDone(const std::string &, uint64_t, bool) override { Count(true); }
    void OnStatusChanged(uint32_t) override {}
    void OnError(const std::string &, int32_t) override { Count(false); }

    uint64_t Finals()
    {
        platform::MutexLock lock(m_mutex);
        return m_finals;
    }

    // Waits for the n-th final callback; false on an error or a time-out.
    bool Wait(uint64_t n)
    {
        platform::MutexLock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        while (m_finals < n) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                return false;
            }
        }
        return m_errors == 0;
    }

private:
    void Count(bool done)
    {
        platform::MutexLock lock(m_mutex);
        ++m_finals;
        m_errors += done ? 0 : 1;
        m_cond.NotifyAll();
    }

    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    uint64_t m_finals GUARDED_BY(m_mutex) = 0;
    uint64_t m_errors GUARDED_BY(m_mutex) = 0;
};

// The service brought up once per process over a device root holding the
// capture; removed at exit.
class BenchService {
public:
    static BenchService &Get()
    {
        static BenchService service;
        return service;
    }

    DoneSignal &Signal() { return *m_signal; }
    const capturewriter::WrittenCapture &Written() const { return m_written; }
    uint64_t FrameBytes() const { return m_frameBytes; }

private:
    BenchService()
    {
        platform::Log::SetThreshold(platform::LOG_FATAL);
        const capturewriter::CaptureOptions options =
            CaptureOf(REQUEST_ID, FRAMES, ImageEnhance::IpsPixelFormat::NV21);
        if (capturewriter::CaptureWriter::Write(options, m_written) != 0) {
            std::abort();
        }
        m_frameBytes = FRAMES * ImageEnhance::IpsFrameFormat::PayloadSize(options.format, WIDTH, HEIGHT);
        InitImageEnhanceService();
        ImageEnhanceIps::GetInstance().Init();
        ImageEnhanceIps::GetInstance().NotifyRequestDone(REQUEST_ID);
        ImageEnhanceDps::GetInstance().RegisterCallback(m_signal);
    }

    bench::TempDeviceRoot m_root{"ips-process-bench"};
    std::shared_ptr<DoneSignal> m_signal = std::make_shared<DoneSignal>();
    capturewriter::WrittenCapture m_written;
    uint64_t m_frameBytes = 0;
};

// Asks for the image and returns the microseconds until its first frame
// reached the server (0 if none did); the run goes on.
double StartToFirstFrameUs(ImageEnhanceDps &dps, const std::string &imageId)
{
    const size_t transforms = ImageEnhance::IpsServerControl::CallCount(ImageEnhance::IpsOp::TRANSFORM_FRAME);
    const auto begin = std::chrono::steady_clock::now();
    dps.ProcessImage(imageId);
    if (!ImageEnhance::IpsServerControl::WaitForCalls(ImageEnhance::IpsOp::TRANSFORM_FRAME, transforms + 1,
                                                      LONG_WAIT)) {
        return 0;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
}

// One warm run: the session, the bridge and the page cache are in place.
// False (the case skipped) when it failed; finals counts the final callbacks.
bool WarmRun(benchmark::State &state, uint64_t &finals)
{
    BenchService &service = BenchService::Get();
    finals = service.Signal().Finals();
    ImageEnhanceDps::GetInstance().ProcessImage(std::to_string(REQUEST_ID));
    if (!service.Signal().Wait(++finals)) {
        state.SkipWithError("warm-up run failed");
        return false;
    }
    return true;
}

void BM_ProcessImage(benchmark::State &state)
{
    BenchService &service = BenchService::Get();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    const std::string imageId = std::to_string(REQUEST_ID);
    uint64_t finals = 0;
    if (!WarmRun(state, finals)) {
        return;
    }
    double firstFrameUs = 0;
    for (auto _ : state) {
        firstFrameUs += StartToFirstFrameUs(dps, imageId);
        if (!service.Signal().Wait(++finals)) {
            state.SkipWithError("run failed");
            break;
        }
    }
    // The heap one run needs at its peak, measured on one more run.
    const uint64_t peak = PeakOf([&]() {
        dps.ProcessImage(imageId);
        (void)service.Signal().Wait(++finals);
    });
    state.counters["frames_MiB"] = static_cast<double>(service.FrameBytes()) / (1 << 20);
    state.counters["run_peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["first_frame_us"] = firstFrameUs / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * service.FrameBytes()));
}
BENCHMARK(BM_ProcessImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs of BM_ProcessImage's image, timed whole; false when one failed.
bool TimeRuns(benchmark::State &state)
{
    BenchService &service = BenchService::Get();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    const std::string imageId = std::to_string(REQUEST_ID);
    uint64_t finals = 0;
    if (!WarmRun(state, finals)) {
        return false;
    }
    for (auto _ : state) {
        dps.ProcessImage(imageId);
        if (!service.Signal().Wait(++finals)) {
            state.SkipWithError("run failed");
            return false;
        }
    }
    return true;
}

// BM_ProcessImageTraced: the runs with every trace event written to a file,
// against the same runs with tracing off (target: 5% more).
void BM_ProcessImageTraced(benchmark::State &state)
{
    char path[] = "/tmp/ips-bench-trace-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || close(fd) != 0 || !platform::Trace::Enable(path)) {
        state.SkipWithError("cannot trace to a temporary file");
        return;
    }
    const bool ran = TimeRuns(state);
    platform::Trace::Disable();
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    (void)unlink(path);
    if (ran && (ec || bytes < 1000)) {
        state.SkipWithError("the runs wrote no trace");
    }
}
BENCHMARK(BM_ProcessImageTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessImageTraced_Baseline(benchmark::State &state)
{
    (void)TimeRuns(state);
}
BENCHMARK(BM_ProcessImageTraced_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stores a grey capture of `frames` frames under `requestId` and announces it,
// once per process: a case runs several times (calibration, repetitions) and
// the writer never replaces a stage file.
bool StoreGreyCapture(uint64_t requestId, uint32_t frames)
{
    static std::set<uint64_t> stored;
    if (stored.count(requestId) != 0) {
        return true;
    }
    capturewriter::WrittenCapture written;
    if (capturewriter::CaptureWriter::Write(CaptureOf(requestId, frames, ImageEnhance::IpsPixelFormat::GREY8),
                                            written) != 0) {
        return false;
    }
    ImageEnhanceIps::GetInstance().NotifyRequestDone(requestId);
    stored.insert(requestId);
    return true;
}

void BM_ProcessImagePeakMemory(benchmark::State &state)
{
    BenchService &service = BenchService::Get();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    struct Run {
        uint64_t requestId;
        uint32_t frames;
        uint64_t peak;
    };
    std::vector<Run> runs = {{21, 4, 0}, {22, 16, 0}, {23, 64, 0}};
    for (const Run &run : runs) {
        if (!StoreGreyCapture(run.requestId, run.frames)) {
            state.SkipWithError("capture not stored");
            return;
        }
    }
    bool ok = true;
    for (auto _ : state) {
        for (Run &run : runs) {
            const size_t transforms =
                ImageEnhance::IpsServerControl::CallCount(ImageEnhance::IpsOp::TRANSFORM_FRAME);
            const uint64_t finals = service.Signal().Finals();
            const uint64_t peak = ProcessPeakOf([&]() {
                dps.ProcessImage(std::to_string(run.requestId));
                ok = service.Signal().Wait(finals + 1) && ok;
            });
            // Did the work: every frame reached the server and the run ended done.
            ok = ok && ImageEnhance::IpsServerControl::CallCount(ImageEnhance::IpsOp::TRANSFORM_FRAME) ==
                           transforms + run.frames;
            run.peak = std::max(run.peak, peak);
        }
        if (!ok) {
            state.SkipWithError("a run failed or did not merge every frame");
            break;
        }
    }
    const double frameBytes =
        static_cast<double>(ImageEnhance::IpsFrameFormat::PayloadSize(ImageEnhance::IpsPixelFormat::GREY8, WIDTH, HEIGHT));
    for (const Run &run : runs) {
        state.counters["peak" + std::to_string(run.frames) + "_MiB"] = static_cast<double>(run.peak) / (1 << 20);
    }
    const double growth = static_cast<double>(runs.back().peak) - static_cast<double>(runs.front().peak);
    state.counters["growth_frames"] = growth / frameBytes;
}
BENCHMARK(BM_ProcessImagePeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

constexpr uint64_t FRAME_PATH_ID_BASE = 30;
// As many buffers as the generator keeps frames in flight.
constexpr uint32_t READ_AHEAD_BUFFERS = 4;

uint64_t FramePathId(int64_t frames)
{
    return FRAME_PATH_ID_BASE + static_cast<uint64_t>(frames);
}

void BM_FramePath(benchmark::State &state)
{
    BenchService &service = BenchService::Get();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    const auto frames = static_cast<uint32_t>(state.range(0));
    const uint64_t requestId = FramePathId(state.range(0));
    if (!StoreGreyCapture(requestId, frames)) {
        state.SkipWithError("capture not stored");
        return;
    }
    const std::string imageId = std::to_string(requestId);
    ImageEnhance::IpsServerControl::TouchOnly(true);
    // One warm run: the session, the bridge and the page cache are in place.
    const uint64_t warm = service.Signal().Finals();
    dps.ProcessImage(imageId);
    bool ok = service.Signal().Wait(warm + 1);
    if (!ok) {
        state.SkipWithError("warm-up run failed");
        return;
    }
    double firstFrameUs = 0;
    for (auto _ : state) {
        const uint64_t finals = service.Signal().Finals();
        const size_t transforms = ImageEnhance::IpsServerControl::CallCount(ImageEnhance::IpsOp::TRANSFORM_FRAME);
        firstFrameUs += StartToFirstFrameUs(dps, imageId);
        // Did the work: the run ended done with every frame at the server.
        ok = service.Signal().Wait(finals + 1) &&
             ImageEnhance::IpsServerControl::CallCount(ImageEnhance::IpsOp::TRANSFORM_FRAME) == transforms + frames;
        if (!ok) {
            state.SkipWithError("run failed or did not reach the server with every frame");
            break;
        }
    }
    ImageEnhance::IpsServerControl::TouchOnly(false);
    state.counters["first_frame_us"] = firstFrameUs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FramePath)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramePath_Baseline(benchmark::State &state)
{
    const auto frames = static_cast<uint32_t>(state.range(0));
    const uint64_t requestId = FramePathId(state.range(0));
    BenchService::Get();
    if (!StoreGreyCapture(requestId, frames)) {
        state.SkipWithError("capture not stored");
        return;
    }
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < frames; ++i) {
        // The capture writer's ids: requestId * 1000 + 1 onwards.
        paths.push_back(platform::DeviceRoot::Resolve(capturewriter::CaptureWriter::ExtraPath(requestId * 1000 + 1 + i)));
    }
    const uint64_t payload =
        ImageEnhance::IpsFrameFormat::PayloadSize(ImageEnhance::IpsPixelFormat::GREY8, WIDTH, HEIGHT) +
        ImageEnhance::IPS_FRAME_HEADER_SIZE;
    // Reused buffers, the payload at the file's offset in its page.
    std::vector<AlignedBuffer> buffers;
    for (uint32_t i = 0; i < READ_AHEAD_BUFFERS; ++i) {
        buffers.push_back(AllocAligned(payload + 8));
    }
    auto readFrame = [&](size_t i) {
        const int fd = open(paths[i].c_str(), O_RDONLY);
        if (fd < 0) {
            return false;
        }
        uint8_t *dest = buffers[i % buffers.size()].get();
        const ssize_t got = pread(fd, dest + 8, payload, 8);
        close(fd);
        return got == static_cast<ssize_t>(payload) && dest[8] == 'I';
    };
    double oneFrameUs = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < paths.size(); ++i) {
            const auto begin = std::chrono::steady_clock::now();
            if (!readFrame(i)) {
                state.SkipWithError("frame file not read");
                return;
            }
            if (i == 0) {
                oneFrameUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
            }
        }
    }
    state.counters["one_frame_read_us"] = oneFrameUs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FramePath_Baseline)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessImage_Baseline(benchmark::State &state)
{
    BenchService &service = BenchService::Get();
    ImageEnhance::IpsServer &server = *ImageEnhance::IpsServer::GetInstance();
    std::vector<std::string> paths;
    for (uint64_t id : service.Written().frameIds) {
        paths.push_back(platform::DeviceRoot::Resolve(capturewriter::CaptureWriter::ExtraPath(id)));
    }
    const uint64_t capacity = service.FrameBytes() / FRAMES + ImageEnhance::IPS_FRAME_HEADER_SIZE;
    std::vector<AlignedBuffer> buffers;
    for (size_t i = 0; i < paths.size(); ++i) {
        buffers.push_back(AllocAligned(capacity));
    }
    if (server.GetSession(BASELINE_DEVICE) == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    std::shared_ptr<ImageEnhance::IpsBridge> bridge = server.CreateBridge("Baseline", BASELINE_DEVICE);
    uint64_t results = 0;
    (void)server.RegisterCallback("Baseline", BASELINE_DEVICE,
                                  [&results](ImageEnhance::ImageEnhanceServerRet &ret) { results += ret.status == 0; });
    std::vector<uint64_t> sizes(paths.size(), 0);
    auto read = [&]() {
        bool ok = true;
        for (size_t i = 0; ok && i < paths.size(); ++i) {
            ok = FreadStored(paths[i], buffers[i].get(), capacity, &sizes[i]);
        }
        return ok;
    };
    auto merge = [&]() {
        if (bridge == nullptr || bridge->Start() != 0) {
            return false;
        }
        bool ok = true;
        for (size_t i = 0; ok && i < paths.size(); ++i) {
            std::shared_ptr<ImageEnhance::IpsFrame> frame;
            ok = server.DeserializeFrame({reinterpret_cast<uint64_t>(buffers[i].get()), sizes[i]}, BASELINE_DEVICE,
                                         frame) == 0 &&
                 bridge->TransformFrame(frame) == 0;
        }
        return bridge->Stop() == 0 && ok;
    };
    using Clock = std::chrono::steady_clock;
    double readSeconds = 0;
    double mergeSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        const bool readOk = read();
        const Clock::time_point readEnd = Clock::now();
        const bool mergeOk = readOk && merge();
        const std::chrono::duration<double> readTime = readEnd - begin;
        const std::chrono::duration<double> mergeTime = Clock::now() - readEnd;
        if (!mergeOk) {
            state.SkipWithError(readOk ? "merge failed" : "read failed");
            break;
        }
        readSeconds += readTime.count();
        mergeSeconds += mergeTime.count();
        state.SetIterationTime(std::max(readTime.count(), mergeTime.count()));
    }
    if (results != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a merge delivered no result");
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["read_ms"] = readSeconds * 1e3 / iterations;
    state.counters["merge_ms"] = mergeSeconds * 1e3 / iterations;
    // The heap one merge needs at its peak; its read buffers count too.
    const uint64_t peak = PeakOf([&]() { (void)(read() && merge()); });
    const uint64_t bufferBytes = capacity * paths.size();
    state.counters["frames_MiB"] = static_cast<double>(service.FrameBytes()) / (1 << 20);
    state.counters["run_peak_MiB"] = static_cast<double>(peak + bufferBytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * service.FrameBytes()));
    (void)server.UnregisterCallback("Baseline", BASELINE_DEVICE);
}
BENCHMARK(BM_ProcessImage_Baseline)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
