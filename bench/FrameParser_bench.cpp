// The serialized frame parser on a request of 30 frames whose kind-4 blocks
// inflate to 2 MiB of image-like content each (zlib about 2:1), data file in
// the page cache: Start, then every frame asked for by its timestamp, then
// Stop. BM_FrameParser inflates with zlib, BM_FrameParserFast with
// libdeflate (zlib when the build lacks it). The baseline, measured under
// both names, reads the same blocks with pread and inflates them with
// uncompress2 into buffers allocated once, on one thread.
// Logging is off in every case (threshold fatal).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include "bench/TempDeviceRoot.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "serialize/FrameInflater.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/QireSerializeParser.h"
#include "serialize/SerializeFrameWriter.h"
#include "serialize/SerializeParserEngine.h"

namespace {

constexpr unsigned int FRAMES = 30;
constexpr size_t FRAME_BYTES = 2u << 20;
constexpr uint64_t DATA_ID = 7;
constexpr uint64_t T0 = 1700000000000ull;
constexpr uint64_t PERIOD = 33333;

// One device root per process with the request's data file, made on first
// use, removed at exit.
class BenchRequest {
public:
    // The function-local static is built by the first caller and destroyed at exit. Compressing
    // the frames is slow, so callers fetch it before their timed loop.
    static BenchRequest &Get()
    {
        static BenchRequest request;
        return request;
    }

    std::shared_ptr<ImageEnhance::QireCaptureRequest> Request() const
    {
        // Hands out a new copy each time, so whatever a parser does to its request leaves the next
        // iteration's input unchanged. The copy falls inside the measured time.
        return std::make_shared<ImageEnhance::QireCaptureRequest>(m_request);
    }
    const ImageEnhance::SerializeAuxInfo &Aux() const { return m_aux; }
    const std::string &DataPath() const { return m_dataPath; }
    uint64_t PackedBytes() const { return m_packedBytes; }

private:
    BenchRequest()
    {
        ImageEnhance::SerializeFrameWriter writer(yx::SerializeBufferType::SERIALIZE_FRAME,
                                                  yx::BufferCompressType::COMPRESS_ZLIB, DATA_ID);
        for (unsigned int i = 0; i < FRAMES; ++i) {
            // Frame i gets timestamp T0 + i * PERIOD, so frame 2 is at T0 + 66666. These distinct
            // timestamps are the keys RunParser later asks for.
            if (writer.AddFrame(i, T0 + i * PERIOD, ImageEnhance::SerializeFrameWriter::ImageLikeBytes(i, FRAME_BYTES),
                                Z_DEFAULT_COMPRESSION) != 0) {
                std::abort();
            }
        }
        // Taken after the last AddFrame, so that the aux info and the data size cover all 30
        // frames.
        m_aux = writer.GetAuxInfo();
        m_packedBytes = writer.GetData().size();
        m_request.m_reqType = 1;
        m_request.SetFeatureId("video_hdr");
        m_request.SetSerializeInfos({m_aux});
        m_dataPath = platform::DeviceRoot::Resolve(ImageEnhance::SerializeFrameWriter::DataFilePath(1, DATA_ID));
        std::filesystem::create_directories(std::filesystem::path(m_dataPath).parent_path());
        std::ofstream out(m_dataPath, std::ios::binary | std::ios::trunc);
        out.write(writer.GetData().data(), static_cast<std::streamsize>(writer.GetData().size()));
        if (!out) {
            std::abort();
        }
    }

    // Members are constructed before the constructor body runs, so the root is in place when the
    // body resolves the data path and creates its directories.
    bench::TempDeviceRoot m_root{"ips-bench"};
    std::string m_dataPath;
    ImageEnhance::QireCaptureRequest m_request;
    ImageEnhance::SerializeAuxInfo m_aux;
    uint64_t m_packedBytes = 0;
};

void Counters(benchmark::State &state)
{
    // Counts inflated bytes, not packed ones: 30 frames of 2097152 bytes make 62914560 per
    // iteration. The parser and the baseline share this, so their rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRAMES * static_cast<int64_t>(FRAME_BYTES));
    state.counters["packed_bytes"] = static_cast<double>(BenchRequest::Get().PackedBytes());
}

void RunParser(benchmark::State &state, yx::FrameInflater::Engine engine)
{
    const BenchRequest &bench = BenchRequest::Get();
    const auto &timestamps = bench.Aux().GetTimeStamps();
    // Saved here and restored after the loop. The error paths leave by break rather than return,
    // so they reach the restore too.
    platform::LogLevel saved = platform::Log::Threshold();
    platform::Log::SetThreshold(platform::LOG_FATAL);
    for (auto _ : state) {
        QireSerializeParser parser;
        // The engine is selected before Start, and the short circuit means a parser whose
        // selection failed is never started.
        if (yx::SerializeParserEngine::Select(parser, engine) != 0 || parser.Start(bench.Request()) != 0) {
            state.SkipWithError("start failed");
            break;
        }
        for (uint64_t ts : timestamps) {
            auto entry = parser.GetDeSerializeInfo(1, ts);
            // The null checks come first because the size check dereferences both pointers. A
            // frame of the wrong size counts as missing, so a partial result is not timed as a
            // success.
            if (entry == nullptr || entry->frameInfo == nullptr || entry->frameInfo->GetSize() != FRAME_BYTES) {
                state.SkipWithError("frame missing");
                break;
            }
            benchmark::DoNotOptimize(entry->frameInfo->GetAddr());
        }
        parser.Stop();
    }
    platform::Log::SetThreshold(saved);
    Counters(state);
}

void BM_FrameParser(benchmark::State &state)
{
    RunParser(state, yx::FrameInflater::Engine::ZLIB);
}
// Wall time is used because the library's CPU time covers the calling thread by default and would
// miss work done on other threads.
BENCHMARK(BM_FrameParser)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameParserFast(benchmark::State &state)
{
    RunParser(state, yx::FrameInflater::Engine::LIBDEFLATE);
    // Names the engine that did the inflating, since the same benchmark name is reported whether
    // or not the build has libdeflate.
    state.SetLabel(yx::FrameInflater::HasLibdeflate() ? "libdeflate" : "zlib (built without libdeflate)");
}
BENCHMARK(BM_FrameParserFast)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameParser_Baseline(benchmark::State &state)
{
    const BenchRequest &bench = BenchRequest::Get();
    const auto &offsets = bench.Aux().GetAddrOffsets();
    int fd = open(bench.DataPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    // Room for a block of up to 4194304 packed bytes, twice the plain size; the length check below
    // rejects anything longer before it is read.
    std::vector<uint8_t> packed(FRAME_BYTES * 2);
    std::vector<uint8_t> plain(FRAME_BYTES);
    for (auto _ : state) {
        for (uint64_t offset : offsets) {
            uint8_t lengthBytes[8];
            if (pread(fd, lengthBytes, sizeof(lengthBytes), static_cast<off_t>(offset)) != 8) {
                state.SkipWithError("read failed");
                break;
            }
            uint64_t length = 0;
            // The length is little-endian, so the loop starts from the last byte: bytes 0, 0, 16
            // followed by five zeros give 16 * 65536 = 1048576.
            for (int i = 7; i >= 0; --i) {
                length = (length << 8) | lengthBytes[i];
            }
            if (length > packed.size() ||
                pread(fd, packed.data(), length, static_cast<off_t>(offset + 8)) != static_cast<ssize_t>(length)) {
                state.SkipWithError("read failed");
                break;
            }
            // uncompress2 takes the buffer's capacity in destLen and overwrites it with the bytes
            // produced, and does likewise with sourceLen for the bytes consumed, so both are set
            // anew for each frame.
            uLongf destLen = plain.size();
            uLong sourceLen = length;
            if (uncompress2(plain.data(), &destLen, packed.data(), &sourceLen) != Z_OK || destLen != FRAME_BYTES) {
                state.SkipWithError("inflate failed");
                break;
            }
            benchmark::DoNotOptimize(plain.data());
        }
    }
    close(fd);
    Counters(state);
}
BENCHMARK(BM_FrameParser_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same baseline under the name the report pairs with BM_FrameParserFast.
BENCHMARK(BM_FrameParser_Baseline)->Name("BM_FrameParserFast_Baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
