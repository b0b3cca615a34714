// The reference server's merge beside the plainest merge there is:
// - BM_ServerMerge: one bridge run (Start, DeserializeFrame and
//   TransformFrame per frame, Stop with its result) over 5 stored frames of
//   1920x1080 NV21 held in memory;
// - BM_ServerMerge_Baseline: the same frames' payloads added into a zeroed
//   uint16_t buffer by a plain loop.
// Both check that they did the work: the run's result arrived and its mean
// is that of the baseline's sums. BM_ServerMerge's counters split a run into
// its frames (Start and every frame merged) and its Stop (the mean, the
// output record and the result delivered on a server thread).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/ips-server/IpsBridge.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsFrameFormat.h"
#include "host/ips-server/IpsServer.h"
#include "host/ips-server/IpsServerControl.h"
#include "platform/Log.h"

namespace {

constexpr uint32_t FRAMES = 5;
constexpr uint32_t WIDTH = 1920;
constexpr uint32_t HEIGHT = 1080;
constexpr int32_t DEVICE = 3;
constexpr const char *CLIENT = "MergeBench";

// The stored frames, each with its own pixels.
const std::vector<std::vector<uint8_t>> &StoredFrames()
{
    static const std::vector<std::vector<uint8_t>> frames = []() {
        const uint64_t size = ImageEnhance::IpsFrameFormat::PayloadSize(ImageEnhance::IpsPixelFormat::NV21, WIDTH, HEIGHT);
        std::vector<std::vector<uint8_t>> stored;
        for (uint32_t f = 0; f < FRAMES; ++f) {
            std::vector<uint8_t> pixels(size);
            for (uint64_t i = 0; i < size; ++i) {
                pixels[i] = static_cast<uint8_t>((i * 7 + f * 31 + (i >> 9)) & 0xFF);
            }
            stored.push_back(ImageEnhance::IpsFrameFormat::Write(ImageEnhance::IpsPixelFormat::NV21, WIDTH, HEIGHT, pixels));
        }
        return stored;
    }();
    return frames;
}

// The plain merge: every payload added into 16-bit sums.
void PlainSums(std::vector<uint16_t> &sums)
{
    std::fill(sums.begin(), sums.end(), 0);
    for (const std::vector<uint8_t> &stored : StoredFrames()) {
        const uint8_t *pixels = stored.data() + ImageEnhance::IPS_FRAME_HEADER_SIZE;
        for (size_t i = 0; i < sums.size(); ++i) {
            sums[i] = static_cast<uint16_t>(sums[i] + pixels[i]);
        }
    }
}

void BM_ServerMerge(benchmark::State &state)
{
    platform::Log::SetThreshold(platform::LOG_FATAL);
    ImageEnhance::IpsServer &server = *ImageEnhance::IpsServer::GetInstance();
    if (server.GetSession(DEVICE) == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    std::shared_ptr<ImageEnhance::IpsBridge> bridge = server.CreateBridge(CLIENT, DEVICE);
    uint64_t results = 0;
    uint64_t lastOutput = 0;
    (void)server.RegisterCallback(CLIENT, DEVICE, [&](ImageEnhance::ImageEnhanceServerRet &ret) {
        results += ret.status == 0;
        lastOutput = ret.outputId;
    });
    const std::vector<std::vector<uint8_t>> &frames = StoredFrames();
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double, std::micro> framesTime{0};
    std::chrono::duration<double, std::micro> stopTime{0};
    auto merge = [&]() {
        const Clock::time_point begin = Clock::now();
        bool ok = bridge != nullptr && bridge->Start() == 0;
        for (size_t i = 0; ok && i < frames.size(); ++i) {
            std::shared_ptr<ImageEnhance::IpsFrame> frame;
            ok = server.DeserializeFrame({reinterpret_cast<uint64_t>(frames[i].data()), frames[i].size()}, DEVICE,
                                         frame) == 0 &&
                 bridge->TransformFrame(frame) == 0;
        }
        const Clock::time_point stop = Clock::now();
        ok = bridge != nullptr && bridge->Stop() == 0 && ok;
        framesTime += stop - begin;
        stopTime += Clock::now() - stop;
        return ok;
    };
    for (auto _ : state) {
        if (!merge()) {
            state.SkipWithError("merge failed");
            break;
        }
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["frames_us"] = framesTime.count() / iterations;
    state.counters["stop_us"] = stopTime.count() / iterations;
    // One more run, kept by the server, to check the result.
    ImageEnhance::IpsServerControl::SetRecording(true);
    const bool merged = merge();
    ImageEnhance::IpsOutput output;
    std::vector<uint16_t> sums(frames[0].size() - ImageEnhance::IPS_FRAME_HEADER_SIZE);
    PlainSums(sums);
    bool same = merged && results == static_cast<uint64_t>(state.iterations()) + 1 &&
                ImageEnhance::IpsServerControl::ReadOutput(lastOutput, output) && output.pixels.size() == sums.size();
    for (size_t i = 0; same && i < sums.size(); ++i) {
        same = output.pixels[i] == (sums[i] + FRAMES / 2) / FRAMES;
    }
    if (!same) {
        state.SkipWithError("a run delivered no result or a wrong mean");
    }
    (void)server.UnregisterCallback(CLIENT, DEVICE);
    ImageEnhance::IpsServerControl::Reset();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAMES * sums.size()));
}
BENCHMARK(BM_ServerMerge)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ServerMerge_Baseline(benchmark::State &state)
{
    std::vector<uint16_t> sums(StoredFrames()[0].size() - ImageEnhance::IPS_FRAME_HEADER_SIZE);
    for (auto _ : state) {
        PlainSums(sums);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    // Did the work: the first byte is the sum of the frames' first bytes.
    uint32_t first = 0;
    for (const std::vector<uint8_t> &stored : StoredFrames()) {
        first += stored[ImageEnhance::IPS_FRAME_HEADER_SIZE];
    }
    if (sums[0] != first) {
        state.SkipWithError("sums are not the frames' sums");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAMES * sums.size()));
}
BENCHMARK(BM_ServerMerge_Baseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
