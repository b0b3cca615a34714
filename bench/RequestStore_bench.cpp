// The request store's two disk paths, each beside its baseline:
// - loading a 24 MiB extra buffer file that is in the page cache, beside
//   fopen + fread of the same file into a preallocated buffer;
// - the start-up scan over 2,000 stored requests with 8 extra files each,
//   beside a loop that opens, reads and closes every record file once.
//
// Placement: a stored payload starts at file offset 8, and the loader reads
// it to the start of a camera buffer (page aligned). A copy whose source and
// destination differ in their offset within 64 bytes is several times
// slower, so the fread baseline reads the payload (after the 8-byte length)
// to the start of a page-aligned buffer too: both copy from file offset 8 to
// a destination offset 0. BM_FreadPayloadEquallyPlaced shows, for
// information, the same read to a destination at offset 8 (equal placement).
// Logging is off in every case (threshold fatal).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/TempDeviceRoot.h"
#include "common/Type2InstMap.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "request/RequestData.h"
#include "request/RequestManager.h"
#include "stage/StagePaths.h"
#include "tests/support/StageFiles.h"

namespace {

using bench::AlignedBuffer;
using bench::AllocAligned;
using bench::FreadStored;
using bench::PAGE;

constexpr uint64_t LOAD_PAYLOAD = 24ULL << 20;
constexpr uint64_t LOAD_ID = 1;
constexpr int SCAN_REQUESTS = 2000;
constexpr int SCAN_EXTRAS = 8;

void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One device root per process, made on first use, removed at exit.
class BenchRoot {
public:
    static BenchRoot &Get()
    {
        static BenchRoot root;
        return root;
    }

    void EnsureLoadFile()
    {
        if (m_loadReady) {
            return;
        }
        WriteBytes(platform::DeviceRoot::Resolve(PP_EXTRA_PATH + std::to_string(LOAD_ID)),
                   testsupport::StoredFile(std::string(LOAD_PAYLOAD, 'p')));
        m_loadReady = true;
    }

    void EnsureScanFiles()
    {
        if (m_scanReady) {
            return;
        }
        const std::string extra(4096, 'e');
        for (int r = 0; r < SCAN_REQUESTS; ++r) {
            const uint64_t requestId = 100000 + r;
            std::vector<testsupport::RecordBuffer> buffers;
            for (int e = 0; e < SCAN_EXTRAS; ++e) {
                const uint64_t bufferId = requestId * 10 + e;
                buffers.emplace_back(1, bufferId);
                WriteBytes(platform::DeviceRoot::Resolve(PP_EXTRA_PATH + std::to_string(bufferId)),
                           testsupport::StoredFile(extra));
            }
            const std::string path = platform::DeviceRoot::Resolve(PP_REQUEST_PATH + std::to_string(requestId));
            WriteBytes(path, testsupport::CaptureRecordFile(buffers));
            m_recordPaths.push_back(path);
        }
        m_scanReady = true;
    }

    const std::vector<std::string> &RecordPaths() const { return m_recordPaths; }

private:
    BenchRoot()
    {
        platform::Log::SetThreshold(platform::LOG_FATAL);
        yx::Type2InstMap<QIRReqType, FileManager>::Register({QIRReqType::CAP});
    }

    bench::TempDeviceRoot m_root{"ips-store-bench"};
    bool m_loadReady = false;
    bool m_scanReady = false;
    std::vector<std::string> m_recordPaths;
};

void BM_LoadBuffer(benchmark::State &state)
{
    BenchRoot::Get().EnsureLoadFile();
    for (auto _ : state) {
        BufferInfo out;
        if (RequestData::LoadBufferImpl(LOAD_ID, LoadBufferInfo{PP_EXTRA_PATH, "ExtraBuffer"}, out) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(out.addr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LOAD_PAYLOAD));
}
BENCHMARK(BM_LoadBuffer)->Unit(benchmark::kMillisecond);

void BM_LoadBuffer_Baseline(benchmark::State &state)
{
    BenchRoot::Get().EnsureLoadFile();
    const std::string path = platform::DeviceRoot::Resolve(PP_EXTRA_PATH + std::to_string(LOAD_ID));
    AlignedBuffer buffer = AllocAligned(LOAD_PAYLOAD);
    for (auto _ : state) {
        if (!FreadStored(path, buffer.get(), LOAD_PAYLOAD)) {
            state.SkipWithError("fread failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LOAD_PAYLOAD));
}
BENCHMARK(BM_LoadBuffer_Baseline)->Unit(benchmark::kMillisecond);

// For information: the destination placed like the source (offset 8).
void BM_FreadPayloadEquallyPlaced(benchmark::State &state)
{
    BenchRoot::Get().EnsureLoadFile();
    const std::string path = platform::DeviceRoot::Resolve(PP_EXTRA_PATH + std::to_string(LOAD_ID));
    AlignedBuffer buffer = AllocAligned(LOAD_PAYLOAD + PAGE);
    for (auto _ : state) {
        if (!FreadStored(path, buffer.get() + 8, LOAD_PAYLOAD)) {
            state.SkipWithError("fread failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LOAD_PAYLOAD));
}
BENCHMARK(BM_FreadPayloadEquallyPlaced)->Unit(benchmark::kMillisecond);

void BM_InitRequestManager(benchmark::State &state)
{
    BenchRoot::Get().EnsureScanFiles();
    for (auto _ : state) {
        RequestManager manager(QIRReqType::CAP);
        manager.InitRequestManager();
        if (manager.GetPendingRequests().size() != SCAN_REQUESTS) {
            state.SkipWithError("scan missed requests");
            break;
        }
    }
}
BENCHMARK(BM_InitRequestManager)->Unit(benchmark::kMillisecond);

void BM_InitRequestManager_Baseline(benchmark::State &state)
{
    BenchRoot::Get().EnsureScanFiles();
    std::vector<uint8_t> buffer(1 << 16);
    for (auto _ : state) {
        for (const std::string &path : BenchRoot::Get().RecordPaths()) {
            if (!FreadStored(path, buffer.data(), buffer.size())) {
                state.SkipWithError("read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_InitRequestManager_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
