// The expiry pass of the remove-request handler over 10,000 stored requests
// of which 9,000 are older than the shelf life, all within the expired-size
// budget so that none is removed, beside a baseline that walks a std::map of
// 10,000 entries and sums their sizes. The pass touches no file for requests
// that stay: the entries are made in memory, with their byte counts set, and
// no stage file exists. Logging is off (threshold fatal).

#include <benchmark/benchmark.h>

#include "bench/TempDeviceRoot.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "common/QIRMessage.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/RemoveReuqestHandler.h"
#include "platform/CalendarClock.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"

namespace {

constexpr int STORED = 10000;
constexpr int EXPIRED = 9000;
constexpr uint64_t REQUEST_BYTES = 100000;  // 9,000 of them stay well within 1 GiB
constexpr int64_t NOW = 1700000000;
constexpr int64_t SIX_DAYS = 6 * 86400;

// YYYYMMDDhhmmss000 of `t` in UTC, the zone the benchmark runs in.
uint64_t IdAt(int64_t t)
{
    const time_t when = static_cast<time_t>(t);
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::strtoull(text, nullptr, 10) * 1000;
}

class Fixture {
public:
    static Fixture &Get()
    {
        static Fixture fixture;
        return fixture;
    }

    RequestManager &Store() { return *yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP); }
    const std::map<uint64_t, uint64_t> &Sizes() const { return m_sizes; }

private:
    Fixture()
    {
        platform::Log::SetThreshold(platform::LOG_FATAL);
        setenv("TZ", "UTC0", 1);
        tzset();
        platform::CalendarClock::SetOverride([]() { return NOW; });
        yx::Type2InstMap<QIRReqType, FileManager>::Register({QIRReqType::CAP});
        yx::Type2InstMap<QIRReqType, RequestManager>::Register({QIRReqType::CAP});
        for (int i = 0; i < STORED; ++i) {
            // The older ones a second apart beyond six days, the rest within the last hours.
            const uint64_t id = i < EXPIRED ? IdAt(NOW - SIX_DAYS - i) : IdAt(NOW - (i - EXPIRED));
            Store().CreateRequestData(id)->m_totalSize.store(REQUEST_BYTES);
            m_sizes.emplace(id, REQUEST_BYTES);
        }
    }

    bench::TempDeviceRoot m_root{"ips-expiry-bench"};
    std::map<uint64_t, uint64_t> m_sizes;
};

void BM_RemoveExpired(benchmark::State &state)
{
    Fixture &fixture = Fixture::Get();
    RemoveRequestHandler handler("RemoveRequestHandler");
    uint64_t removed = 0;
    QIRMsgCallback callback = [&removed](const QIRMsgDescriptor &) { ++removed; };
    for (auto _ : state) {
        handler.RemoveExpiredRequest(callback, QIRReqType::CAP);
    }
    if (removed != 0 || fixture.Store().GetPendingRequests().size() != STORED) {
        state.SkipWithError("the pass removed requests");
    }
}
BENCHMARK(BM_RemoveExpired)->Unit(benchmark::kMicrosecond);

void BM_RemoveExpired_Baseline(benchmark::State &state)
{
    const std::map<uint64_t, uint64_t> &sizes = Fixture::Get().Sizes();
    for (auto _ : state) {
        uint64_t total = 0;
        for (const auto &entry : sizes) {
            total += entry.second;
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_RemoveExpired_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
