// Decoding a stored capture request record (8 aux entries of 30 frames
// each) beside a baseline that builds the same containers (two strings, the
// buffer list, the aux list and each entry's four vectors, of the same
// lengths) by copying the same number of bytes out of the same record,
// without reading lengths or checking anything. The containers are what
// callers read, so their allocations belong to any decode; the ratio is what
// the decode adds to them. BM_Deserialize_Memcpy keeps the bare copy of the
// record for comparison.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Returns memory to be released with std::free, which is what FreeDeleter does.
AlignedBytes Allocate(size_t size)
{
    // Rounds up to a multiple of ALIGNMENT, as aligned_alloc expects: 100 gives 163 / 64 = 2
    // blocks, so 128 bytes, while 128 stays 128.
    size_t rounded = (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    return AlignedBytes(static_cast<uint8_t *>(std::aligned_alloc(ALIGNMENT, rounded)));
}

struct Record {
    AlignedBytes bytes;
    size_t size = 0;
};

// Builds the record on the first call and returns the same bytes afterwards, so the three
// benchmarks work on identical input and their byte rates compare directly.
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
                // The cast keeps the product in 64 bits. The last frame, 29, gives 364904448,
                // which 32 bits still hold, but from frame 342 on a 32-bit product would wrap.
                aux.AddAddrOffSet(static_cast<uint64_t>(f) * 12582912);
                aux.AddAddrSize(12582912);
            }
            infos.push_back(aux);
        }
        request.SetSerializeInfos(infos);
        uint64_t size = 0;
        // The size is asked for only after every field is set, because the buffer is allocated to
        // exactly this size and Serialize then writes into it.
        request.GetSerializeSize(size);
        Record out;
        out.size = static_cast<size_t>(size);
        out.bytes = Allocate(out.size);
        yx::SerializeInfo info{out.bytes.get(), size, 0};
        if (request.Serialize(info) != 0) {
            // No benchmark state is at hand here to report an error to, so a failed set-up ends
            // the process rather than leaving a bad record to be timed.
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
        // Request and info are new in every iteration, so building and freeing the containers is
        // part of the measured time, as it is in the baseline.
        ImageEnhance::QireCaptureRequest request;
        yx::DeserializeInfo info{record.bytes.get(), record.size, 0};
        int ret = request.Deserialize(info);
        benchmark::DoNotOptimize(ret);
        // Makes the decoded list count as used, so the compiler cannot drop the work that produced
        // it.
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

// The decode's result, built once: the lengths the baseline builds.
const ImageEnhance::QireCaptureRequest &Decoded()
{
    static const ImageEnhance::QireCaptureRequest decoded = [] {
        const Record &record = BenchRecord();
        ImageEnhance::QireCaptureRequest request;
        yx::DeserializeInfo info{record.bytes.get(), record.size, 0};
        if (request.Deserialize(info) != 0) {
            std::abort();
        }
        return request;
    }();
    return decoded;
}

// Reads the next `count` elements of T from the record into `out`.
class RecordCursor {
public:
    // Starts at the first byte of the record and only moves forward. Nothing checks for the end,
    // so the counts passed to Fill must together stay within the record.
    explicit RecordCursor(const Record &record) : m_at(record.bytes.get()) {}

    template <typename T>
    void Fill(std::vector<T> &out, size_t count)
    {
        // resize allocates and zero-fills the elements before memcpy overwrites them, and the
        // baseline's time includes both. T has to be trivially copyable, since its bytes are
        // written directly.
        out.resize(count);
        std::memcpy(out.data(), m_at, count * sizeof(T));
        m_at += count * sizeof(T);
    }
    void Fill(std::string &out, size_t count)
    {
        out.assign(reinterpret_cast<const char *>(m_at), count);
        m_at += count;
    }

private:
    const uint8_t *m_at;
};

// Only the container sizes match a real decode. The cursor does not skip the length fields stored
// in the record, so the copied values are arbitrary bytes and must not be read as request data.
void BM_Deserialize_Baseline(benchmark::State &state)
{
    const Record &record = BenchRecord();
    // Fetched before the loop, so the one decode that supplies the lengths is not timed.
    const ImageEnhance::QireCaptureRequest &shape = Decoded();
    for (auto _ : state) {
        ImageEnhance::QireCaptureRequest request;
        RecordCursor cursor(record);
        cursor.Fill(request.m_version, shape.m_version.size());
        cursor.Fill(request.m_featureId, shape.GetFeatureId().size());
        cursor.Fill(request.m_buffers, shape.m_buffers.size());
        // Creates the aux entries with empty vectors; the four Fill calls below then size each
        // vector like its counterpart in the decoded request.
        request.m_serializeInfos.resize(shape.m_serializeInfos.size());
        for (size_t a = 0; a < shape.m_serializeInfos.size(); ++a) {
            const ImageEnhance::SerializeAuxInfo &from = shape.m_serializeInfos[a];
            ImageEnhance::SerializeAuxInfo &to = request.m_serializeInfos[a];
            cursor.Fill(to.m_frameIndex, from.m_frameIndex.size());
            cursor.Fill(to.m_timeStamp, from.m_timeStamp.size());
            cursor.Fill(to.m_addrOffset, from.m_addrOffset.size());
            cursor.Fill(to.m_addrSize, from.m_addrSize.size());
        }
        benchmark::DoNotOptimize(request.m_serializeInfos.data());
        // Treats memory as read by someone else, so the copies have to be carried out in each
        // iteration.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size));
    state.counters["record_bytes"] = static_cast<double>(record.size);
}
BENCHMARK(BM_Deserialize_Baseline);

void BM_Deserialize_Memcpy(benchmark::State &state)
{
    const Record &record = BenchRecord();
    // Allocated once outside the loop, so this case times the copy alone, without any allocation.
    AlignedBytes dest = Allocate(record.size);
    for (auto _ : state) {
        std::memcpy(dest.get(), record.bytes.get(), record.size);
        benchmark::DoNotOptimize(dest.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size));
    state.counters["record_bytes"] = static_cast<double>(record.size);
}
BENCHMARK(BM_Deserialize_Memcpy);

}  // namespace
BENCHMARK_MAIN();
