// The expiry pass of the remove-request handler over 10,000 stored requests
// of which 9,000 are older than the shelf life, all within the expired-size
// budget so that none is removed, beside a baseline that walks a std::map of
// 10,000 entries and sums their sizes. The pass touches no file for requests
// that stay: the entries are made in memory, with their byte counts set, and
// no stage file exists. After the timed passes one more pass, with the sizes
// set so that only a full walk removes the oldest request, shows that the
// timed pass walked all 9,000. Logging is off (threshold fatal).

#include <benchmark/benchmark.h>

#include "bench/TempDeviceRoot.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "common/QIRMessage.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/RemoveReuqestHandler.h"
#include "platform/DeviceRoot.h"
#include "platform/PosixEnv.h"
#include "platform/ScopedDefaultEnv.h"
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

// The real system with the calendar stopped at NOW.
class FixedClockEnv : public platform::PosixEnv {
public:
    int64_t NowSeconds() override { return NOW; }
};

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
    platform::ScopedDefaultEnv m_env{std::make_shared<FixedClockEnv>()};
    std::map<uint64_t, uint64_t> m_sizes;
};

// Whether the pass walks every expired request: with the newest expired one
// made so large that the budget is passed exactly at the oldest, a full walk
// removes the oldest and nothing else, while a pass that stopped early (or
// never started) removes nothing. The store is put back afterwards.
const char *WalkFailure(Fixture &fixture, RemoveRequestHandler &handler)
{
    RequestManager &store = fixture.Store();
    const uint64_t oldest = fixture.Sizes().begin()->first;
    const uint64_t newestExpired = std::next(fixture.Sizes().begin(), EXPIRED - 1)->first;
    // Through the newest EXPIRED - 1 the sum stays within the budget; the
    // oldest then finds it exceeded.
    const uint64_t large = RemoveRequestHandler::EXPIRED_SIZE_BUDGET - (EXPIRED - 2) * REQUEST_BYTES + 1;
    store.GetRequestData(newestExpired)->m_totalSize.store(large);
    // No stage file exists, so the removal reports a failure and sends no
    // message; the store is what shows it.
    QIRMsgCallback callback = [](const QIRMsgDescriptor &) {};
    handler.RemoveExpiredRequest(callback, QIRReqType::CAP);
    const size_t left = store.GetPendingRequests().size();
    store.GetRequestData(newestExpired)->m_totalSize.store(REQUEST_BYTES);
    if (store.GetRequestData(oldest) != nullptr) {
        return "the pass did not walk to the oldest expired request";
    }
    store.CreateRequestData(oldest)->m_totalSize.store(REQUEST_BYTES);
    if (left != STORED - 1) {
        return "the pass removed other requests than the oldest expired one";
    }
    return nullptr;
}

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
        return;
    }
    if (const char *failure = WalkFailure(fixture, handler)) {
        state.SkipWithError(failure);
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
