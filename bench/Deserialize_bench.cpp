// Decoding a stored capture request record (8 aux entries of 30 frames
// each) beside a memcpy of the same number of bytes. Both read from and
// write to 64-byte aligned blocks, so the copy baseline is not slowed by
// unequal placement of source and destination.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeAuxInfo.h"
#include "serialize/serialize.h"

namespace {

constexpr unsigned int AUX_ENTRIES = 8;
constexpr unsigned int FRAMES = 30;
constexpr size_t ALIGNMENT = 64;

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

AlignedBytes Allocate(size_t size)
{
    size_t rounded = (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    return AlignedBytes(static_cast<uint8_t *>(std::aligned_alloc(ALIGNMENT, rounded)));
}

struct Record {
    AlignedBytes bytes;
    size_t size = 0;
};

const Record &BenchRecord()
{
    static const Record record = [] {
        ImageEnhance::QireCaptureRequest request;
        request.m_version = "ALN-AL00 5.0.0.128(SP8C00E128R4P3)";
        request.SetFeatureId("night_mode");
        request.m_deviceId = 0;
        request.m_reqType = 1;
        for (uint64_t id = 1; id <= 3; ++id) {
            request.AddBuffer(static_cast<unsigned int>(id), 1000 + id);
        }
        std::vector<ImageEnhance::SerializeAuxInfo> infos;
        for (unsigned int a = 0; a < AUX_ENTRIES; ++a) {
            ImageEnhance::SerializeAuxInfo aux;
            aux.m_serializeType = static_cast<yx::SerializeBufferType>(a + 1);
            aux.m_bufferId = 2000 + a;
            for (unsigned int f = 0; f < FRAMES; ++f) {
                aux.AddFrameIndex(f);
                aux.AddTimeStamp(1700000000000ull + f * 33333);
                aux.AddAddrOffSet(static_cast<uint64_t>(f) * 12582912);
                aux.AddAddrSize(12582912);
            }
            infos.push_back(aux);
        }
        request.SetSerializeInfos(infos);
        uint64_t size = 0;
        request.GetSerializeSize(size);
        Record out;
        out.size = static_cast<size_t>(size);
        out.bytes = Allocate(out.size);
        yx::SerializeInfo info{out.bytes.get(), size, 0};
        if (request.Serialize(info) != 0) {
            std::abort();
        }
        return out;
    }();
    return record;
}

void BM_Deserialize(benchmark::State &state)
{
    const Record &record = BenchRecord();
    for (auto _ : state) {
        ImageEnhance::QireCaptureRequest request;
        yx::DeserializeInfo info{record.bytes.get(), record.size, 0};
        int ret = request.Deserialize(info);
        benchmark::DoNotOptimize(ret);
        benchmark::DoNotOptimize(request.m_serializeInfos.data());
        if (ret != 0) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size));
    state.counters["record_bytes"] = static_cast<double>(record.size);
}
BENCHMARK(BM_Deserialize);

void BM_Deserialize_Baseline(benchmark::State &state)
{
    const Record &record = BenchRecord();
    AlignedBytes dest = Allocate(record.size);
    for (auto _ : state) {
        std::memcpy(dest.get(), record.bytes.get(), record.size);
        benchmark::DoNotOptimize(dest.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size));
    state.counters["record_bytes"] = static_cast<double>(record.size);
}
BENCHMARK(BM_Deserialize_Baseline);

}  // namespace
BENCHMARK_MAIN();
