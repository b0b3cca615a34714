// One image processed through the whole service, beside its baseline:
// - BM_ProcessImage: from ProcessImage until OnProcessDone for a stored
//   capture of 5 frames of 1920x1080 NV21 whose files are in the page cache,
//   the reference server merging them (front end, scheduler, executor,
//   trigger handler, generator, IPS controller, session, bridge, messages);
// - BM_ProcessImage_Baseline: the same 5 frame files read with fread into
//   page-aligned buffers and merged by the server's own merge (the bridge's
//   TransformFrame and Stop) called directly on one thread.
// Counters: the heap one run needs at its peak beside the sum of the frame
// sizes, and (BM_ProcessImage) the time from ProcessImage until the first
// frame reaches the server. Logging is off (threshold fatal).

#include <benchmark/benchmark.h>
#include <malloc.h>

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
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/TempDeviceRoot.h"
#include "host/IpsBridge.h"
#include "host/IpsFrame.h"
#include "host/IpsServer.h"
#include "host/IpsServerControl.h"
#include "image_enhance/IImageEnhanceDpsCallback.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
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

class DoneSignal : public IImageEnhanceDpsCallback {
public:
    void OnProcessDone(const std::string &, uint64_t, bool) override { Count(true); }
    void OnStatusChanged(uint32_t) override {}
    void OnError(const std::string &, int32_t) override { Count(false); }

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
        capturewriter::CaptureOptions options;
        options.requestId = REQUEST_ID;
        options.deviceId = DEVICE;
        options.frameCount = FRAMES;
        options.width = WIDTH;
        options.height = HEIGHT;
        options.format = ImageEnhance::IpsPixelFormat::NV21;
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

void BM_ProcessImage(benchmark::State &state)
{
    BenchService &service = BenchService::Get();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    const std::string imageId = std::to_string(REQUEST_ID);
    static uint64_t finals = 0;
    // One warm run: the session, the bridge and the page cache are in place.
    dps.ProcessImage(imageId);
    if (!service.Signal().Wait(++finals)) {
        state.SkipWithError("warm-up run failed");
        return;
    }
    double firstFrameUs = 0;
    for (auto _ : state) {
        const size_t transforms = ImageEnhance::IpsServerControl::CallCount(ImageEnhance::IpsOp::TRANSFORM_FRAME);
        const auto begin = std::chrono::steady_clock::now();
        dps.ProcessImage(imageId);
        // The first frame's arrival is noted by this thread while the run goes on.
        if (ImageEnhance::IpsServerControl::WaitForCalls(ImageEnhance::IpsOp::TRANSFORM_FRAME, transforms + 1,
                                                         LONG_WAIT)) {
            firstFrameUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        }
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
    auto merge = [&]() {
        if (bridge == nullptr || bridge->Start() != 0) {
            return false;
        }
        bool ok = true;
        for (size_t i = 0; ok && i < paths.size(); ++i) {
            uint64_t size = 0;
            std::shared_ptr<ImageEnhance::IpsFrame> frame;
            ok = FreadStored(paths[i], buffers[i].get(), capacity, &size) &&
                 server.DeserializeFrame({reinterpret_cast<uint64_t>(buffers[i].get()), size}, BASELINE_DEVICE,
                                         frame) == 0 &&
                 bridge->TransformFrame(frame) == 0;
        }
        return bridge->Stop() == 0 && ok;
    };
    for (auto _ : state) {
        if (!merge()) {
            state.SkipWithError("merge failed");
            break;
        }
    }
    if (results != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a merge delivered no result");
    }
    // The heap one merge needs at its peak; its read buffers count too.
    const uint64_t peak = PeakOf([&]() { (void)merge(); });
    const uint64_t bufferBytes = capacity * paths.size();
    state.counters["frames_MiB"] = static_cast<double>(service.FrameBytes()) / (1 << 20);
    state.counters["run_peak_MiB"] = static_cast<double>(peak + bufferBytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * service.FrameBytes()));
    (void)server.UnregisterCallback("Baseline", BASELINE_DEVICE);
}
BENCHMARK(BM_ProcessImage_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
