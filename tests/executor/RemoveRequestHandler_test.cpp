/*
 * Checks the removal of one named request and the expiry pass that follows it, in which old
 * requests beyond a size budget are removed as well. The fixture fixes the clock and the time
 * zone, because request ids encode local time and the expiry bound is an id computed from the
 * current time. Tests write requests of chosen age and size, load the store, execute the command,
 * and compare the return value, the messages, the log, the store and the disk. The return value
 * speaks for the named request alone, so several tests name an id that is not stored and expect -1
 * while the pass still does its work.
 */
#include "executor/handlers/RemoveReuqestHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/IQIRCommand.h"
#include "host/FileOperate.h"
#include "tests/support/HandlerStoreTest.h"
#include "tests/support/TriggerLogSink.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

constexpr int64_t NOW = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr int64_t DAY = 86400;
// Decimal, unlike GIB. Against a budget of 1 GiB (1073741824 bytes), two requests of 600 MB are
// above it with 1200000000 bytes, and three of 300 MB are within it with 900000000.
constexpr uint64_t MB = 1000000;
constexpr uint64_t GIB = 1073741824ULL;

// The request id of a capture taken at `t` with the zone fixed to UTC:
// YYYYMMDDhhmmss followed by three millisecond digits.
uint64_t IdAt(int64_t t, uint64_t millis = 0)
{
    const time_t when = static_cast<time_t>(t);
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    // NOW gives the text 20231114221320 and the id 20231114221320000. With the fields ordered from
    // year to millisecond, comparing ids as numbers compares times. `millis` must stay below 1000,
    // or it would carry into the seconds.
    return std::strtoull(text, nullptr, 10) * 1000 + millis;
}

class RemoveRequestHandlerTest : public testsupport::HandlerStoreTest {
protected:
    void SetUp() override
    {
        HandlerStoreTest::SetUp();
        // Request ids are local time: the zone is part of the fixture.
        SetZone("UTC0");
        SetNow(NOW);
    }
    static void SetZone(const char *zone)
    {
        // localtime_r need not reread TZ by itself, so tzset has to follow each change of the
        // variable.
        setenv("TZ", zone, 1);
        tzset();
    }
    void SetNow(int64_t now) { Faults().SetNow(now); }

    // Returns what Execute returns. Each call builds its own command and callback, so the
    // concurrent test can call it from several threads that share just the handler and the message
    // recorder.
    int32_t Remove(uint64_t id, QIRReqType type = QIRReqType::CAP)
    {
        QIRMsgCallback callback = m_messages.Callback();
        return m_handler.Execute(std::make_shared<RemoveRequestCommand>(type, id), callback);
    }
    // Fits capture removals only: a video removal has another message type and payload, and would
    // fail the checks in the loop. A failed check does not stop the loop, so the ids are still
    // returned for comparison.
    std::vector<uint64_t> RemovedIds()
    {
        std::vector<uint64_t> ids;
        for (const QIRMsgDescriptor &msg : m_messages.All()) {
            EXPECT_EQ(msg.msgType, QIRMsgType::REQUEST_REMOVED);
            EXPECT_EQ(msg.payload.requestRemoved.fromCloud, 0u);
            EXPECT_TRUE(msg.msgInfo.empty());
            ids.push_back(msg.payload.requestRemoved.requestId);
        }
        return ids;
    }

    bool HasLineStarting(platform::LogLevel level, const std::string &prefix)
    {
        for (const std::string &line : m_log.Messages(level)) {
            // rfind with position 0 can match only at the start of the line, which makes this a
            // prefix test. It serves lines whose tail is not known exactly, such as a running
            // total or an error text.
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    RemoveRequestHandler m_handler{"RemoveRequestHandler"};
};

TEST_F(RemoveRequestHandlerTest, NothingOlderThanTheShelfLifeRemovesOnlyTheNamedRequest)
{
    const uint64_t named = IdAt(NOW - DAY);
    const uint64_t young = IdAt(NOW - 4 * DAY);
    const uint64_t edge = IdAt(NOW - 5 * DAY, 1);  // one millisecond younger than the bound
    WriteSizedRequest(QIRReqType::CAP, named, 10 * MB);
    // At 3 GiB each, these two would exceed the budget if they counted as expired: `young` would
    // cross it and stay, and `edge`, being older, would be removed.
    WriteSizedRequest(QIRReqType::CAP, young, 3 * GIB);
    WriteSizedRequest(QIRReqType::CAP, edge, 3 * GIB);
    LoadStore();

    EXPECT_EQ(Remove(named), 0);
    // The pending ids are expected in ascending order, so the oldest request comes first.
    EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests(), (std::vector<uint64_t>{edge, young}));
    EXPECT_FALSE(RequestOnDisk(QIRReqType::CAP, named));
    EXPECT_TRUE(m_messages.All().empty());
    EXPECT_TRUE(m_log.Has(LOG_INFO, "reqType 1, requestId=" + std::to_string(named) + ", "));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "expiredRequestId=" + std::to_string(IdAt(NOW - 5 * DAY))));
    ExpectStoreMatchesDisk();
    // The storage status is judged after the removals.
    EXPECT_TRUE(m_log.InOrder({"begin RemoveRequest, requestId = " + std::to_string(named),
                               "expiredRequestId=" + std::to_string(IdAt(NOW - 5 * DAY)),
                               "CheckUsedFlashStatus totalsize = " +
                                   std::to_string(Files(QIRReqType::CAP).GetSavedRequestTotalSize()) + "."}));
}

// Newest to oldest: the newest expired requests stay until their running
// total first exceeds the budget (the one that crosses it stays too); every
// older expired request is removed, with one message each.
TEST_F(RemoveRequestHandlerTest, ExpiredRequestsBeyondTheBudgetAreRemovedOldestAfterTheNewest)
{
    struct Case {
        const char *name;
        std::vector<uint64_t> sizes;  // expired requests, newest first
        size_t kept;                  // how many of them stay
        bool namedStored;
    };
    // The test is "above", not "at least". With 600 MB each, the first leaves the total at
    // 600000000, the second lifts it to 1200000000 and stays as the one that crosses, and the
    // third goes. Exactly 1 GiB does not cross, so the next 10 MB request does and two stay; one
    // byte more crosses at once and one stays.
    const Case cases[] = {
        {"three of 600 MB", {600 * MB, 600 * MB, 600 * MB}, 2, true},
        {"exactly 1 GiB, then older ones", {GIB, 10 * MB, 10 * MB, 10 * MB}, 2, true},
        {"just over 1 GiB alone", {GIB + 1, 10 * MB}, 1, true},
        {"named request not in the store", {600 * MB, 600 * MB, 600 * MB}, 2, false},
        {"all within the budget", {300 * MB, 300 * MB, 300 * MB}, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives every case a fresh store and fresh logs. The framework's own SetUp before the body
        // and TearDown after it keep the calls paired.
        TearDown();
        SetUp();
        const uint64_t named = IdAt(NOW - DAY);
        if (c.namedStored) {
            // One day old, so it is not expired and its size does not count towards the budget.
            WriteSizedRequest(QIRReqType::CAP, named, MB);
        }
        std::vector<uint64_t> expired;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // Ages of 6, 7, 8 and 9 days keep the list newest first, in step with `sizes`.
            expired.push_back(IdAt(NOW - 6 * DAY - static_cast<int64_t>(i) * DAY));
            WriteSizedRequest(QIRReqType::CAP, expired.back(), c.sizes[i]);
        }
        LoadStore();

        EXPECT_EQ(Remove(named), c.namedStored ? 0 : -1);
        std::vector<uint64_t> removed(expired.begin() + static_cast<std::ptrdiff_t>(c.kept), expired.end());
        // Compares the order too: messages come from the newest removed request to the oldest.
        EXPECT_EQ(RemovedIds(), removed);
        for (size_t i = 0; i < expired.size(); ++i) {
            EXPECT_EQ(RequestOnDisk(QIRReqType::CAP, expired[i]), i < c.kept) << i;
        }
        // The named request is either removed or was not stored, so only the kept expired ones
        // remain.
        EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests().size(), c.kept);
        for (uint64_t id : removed) {
            EXPECT_TRUE(
                HasLineStarting(LOG_INFO, "remove expired requestId=" + std::to_string(id) + ", expiredTotalSize="))
                << id;
        }
        ExpectStoreMatchesDisk();
    }
}

TEST_F(RemoveRequestHandlerTest, ExpiredVideoRequestIsReportedAsAVideoRemoval)
{
    const uint64_t older = IdAt(NOW - 7 * DAY);
    const uint64_t newer = IdAt(NOW - 6 * DAY);
    WriteSizedRequest(QIRReqType::VID, older, MB);
    WriteSizedRequest(QIRReqType::VID, newer, 2 * GIB);
    LoadStore(QIRReqType::VID);

    // No request 12345 is stored, hence -1. In the pass `newer` crosses the budget with its 2 GiB
    // and stays, so `older` is the one removal to report.
    EXPECT_EQ(Remove(12345, QIRReqType::VID), -1);
    std::vector<QIRMsgDescriptor> messages = m_messages.All();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msgType, QIRMsgType::VID_REQUEST_REMOVED);
    EXPECT_EQ(messages[0].payload.vidRequestRemoved.reqType, QIRReqType::VID);
    EXPECT_EQ(messages[0].payload.vidRequestRemoved.requestId, older);
    EXPECT_FALSE(RequestOnDisk(QIRReqType::VID, older));
    ExpectStoreMatchesDisk(QIRReqType::VID);
}

TEST_F(RemoveRequestHandlerTest, FailedRemovalOfAnExpiredRequestSendsNoMessage)
{
    const uint64_t newer = IdAt(NOW - 6 * DAY);
    const uint64_t older = IdAt(NOW - 7 * DAY);
    WriteSizedRequest(QIRReqType::CAP, newer, 2 * GIB);
    WriteSizedRequest(QIRReqType::CAP, older, MB);
    LoadStore();

    // Since 999 is not stored, the single failure is left for the removal of `older`.
    Faults().FailNextRemovals(1);
    EXPECT_EQ(Remove(999), -1);
    EXPECT_TRUE(m_messages.All().empty());
    // The line is expected although the removal fails, so it is no proof that the files are gone;
    // the message is what reports success.
    EXPECT_TRUE(HasLineStarting(LOG_INFO, "remove expired requestId=" + std::to_string(older) + ", expiredTotalSize="));
    // The entry is gone, its files stay and are still counted.
    EXPECT_TRUE(RequestOnDisk(QIRReqType::CAP, older));
    ExpectStoreMatchesDisk(QIRReqType::CAP, false);
}

// A concurrent removal while the pass counts: a request that goes before its
// visit ends the pass before anything is removed; one that goes after its
// visit changes nothing, and the older ones beyond the budget are removed.
TEST_F(RemoveRequestHandlerTest, RequestRemovedDuringThePassEndsItOnlyWhenNotYetVisited)
{
    struct Case {
        const char *name;
        size_t trigger;  // the visit during which the removal comes, newest first
        size_t removed;  // the request that a concurrent removal takes
        bool passEnds;
        std::vector<size_t> removedByPass;
        std::vector<size_t> stored;
    };
    // Indexes count from the newest. In the first case request 1 vanishes while 0 is visited; the
    // pass finds no data for 1 and stops at a total of 600 MB, with nothing removed. In the
    // second, 0 vanishes while 1 is visited, but its 600 MB are already counted, so 1 crosses the
    // budget and stays while 2 and 3 go. `stored` lists the highest index first because pending
    // ids ascend.
    const Case cases[] = {
        {"removed before its visit", 0, 1, true, {}, {3, 2, 0}},
        {"removed after its visit", 1, 0, false, {2, 3}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<uint64_t> ids;
        for (int64_t age : {6, 7, 8, 9}) {
            ids.push_back(IdAt(NOW - age * DAY));
            WriteSizedRequest(QIRReqType::CAP, ids.back(), 600 * MB);
        }
        LoadStore();
        const uint64_t gone = ids[c.removed];
        int32_t ret = 0;
        {
            // The comma ends the id in the text to match. The inner block ends the sink's life
            // once Remove returns, before the checks begin.
            testsupport::TriggerLogSink sink("expired requestId=" + std::to_string(ids[c.trigger]) + ",",
                                             [gone]() { EXPECT_EQ(Store(QIRReqType::CAP).RemoveRequest(gone), 0); });
            ret = Remove(IdAt(NOW - DAY));
        }

        EXPECT_EQ(ret, -1);
        EXPECT_EQ(m_log.Has(LOG_ERROR, "requestData == nullptr is true!"), c.passEnds);
        std::vector<uint64_t> removed;
        for (size_t index : c.removedByPass) {
            removed.push_back(ids[index]);
        }
        EXPECT_EQ(RemovedIds(), removed);
        std::vector<uint64_t> stored;
        for (size_t index : c.stored) {
            stored.push_back(ids[index]);
        }
        EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests(), stored);
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(RequestOnDisk(QIRReqType::CAP, ids[i]),
                      std::find(c.stored.begin(), c.stored.end(), i) != c.stored.end())
                << i;
        }
        ExpectStoreMatchesDisk();
    }
}

TEST_F(RemoveRequestHandlerTest, ExpiredRemovalWithoutACallbackStillRemoves)
{
    const uint64_t newer = IdAt(NOW - 6 * DAY);
    const uint64_t older = IdAt(NOW - 7 * DAY);
    WriteSizedRequest(QIRReqType::CAP, newer, 2 * GIB);
    WriteSizedRequest(QIRReqType::CAP, older, MB);
    LoadStore();

    QIRMsgCallback none;
    // `newer` is itself expired but is removed first, as the named request. The pass then sees
    // only `older`, whose 1 MB is within the budget, so it stays.
    EXPECT_EQ(m_handler.Execute(std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, newer), none), 0);
    EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests(), (std::vector<uint64_t>{older}));
    // With `newer` back, its 2 GiB cross the budget again and `older` becomes due for removal.
    WriteSizedRequest(QIRReqType::CAP, newer, 2 * GIB);
    LoadStore();
    EXPECT_EQ(m_handler.Execute(std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, 1), none), -1);
    // The missing callback is logged as an error, but the files must be gone all the same.
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "!callback is true!"));
    EXPECT_FALSE(RequestOnDisk(QIRReqType::CAP, older));
    ExpectStoreMatchesDisk();
}

// The worker and the time-out thread may remove at once: whatever the
// interleaving, each expired request beyond the budget is removed and
// reported exactly once.
TEST_F(RemoveRequestHandlerTest, ConcurrentRemovalsReportEachExpiredRequestOnce)
{
    const uint64_t newest = IdAt(NOW - 6 * DAY);
    // Crosses the budget alone, so all 20 older requests are due for removal no matter which
    // thread's pass comes first.
    WriteSizedRequest(QIRReqType::CAP, newest, 2 * GIB);
    std::vector<uint64_t> older;
    for (int64_t i = 1; i <= 20; ++i) {
        older.push_back(IdAt(NOW - 7 * DAY - i));
        WriteSizedRequest(QIRReqType::CAP, older.back(), MB);
    }
    std::vector<uint64_t> named;
    for (int64_t i = 0; i < 4; ++i) {
        named.push_back(IdAt(NOW - i * 60));
        WriteSizedRequest(QIRReqType::CAP, named.back(), MB);
    }
    LoadStore();

    std::atomic<int> ready{0};
    std::vector<std::thread> removers;
    // Starts at 1, which no remover is expected to return, so a slot left unwritten fails the
    // check. Each thread writes only its own element, so no lock is needed.
    std::vector<int32_t> results(named.size(), 1);
    for (size_t i = 0; i < named.size(); ++i) {
        removers.emplace_back([this, &ready, &results, &named, i]() {
            // Each thread announces itself and then spins until all four have started, so that the
            // removals overlap as much as possible.
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(named.size())) {
                std::this_thread::yield();
            }
            results[i] = Remove(named[i]);
        });
    }
    for (std::thread &remover : removers) {
        remover.join();
    }
    EXPECT_EQ(results, std::vector<int32_t>(named.size(), 0));
    std::vector<uint64_t> removed = RemovedIds();
    // The order of the messages depends on the interleaving, and `older` was filled newest first,
    // so both are sorted. Comparing whole vectors also catches an id reported twice.
    std::sort(removed.begin(), removed.end());
    std::sort(older.begin(), older.end());
    EXPECT_EQ(removed, older);
    EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests(), (std::vector<uint64_t>{newest}));
    ExpectStoreMatchesDisk();
}

TEST_F(RemoveRequestHandlerTest, ClockBeforeTheShelfLifeSkipsTheExpiryPass)
{
    // 100000 is below the shelf life of 5 * 86400 = 432000 seconds, so no bound can be computed
    // and the pass is skipped. The named removal and the storage check still take place.
    SetNow(100000);
    // Ids this small would all be expired at any real time.
    WriteSizedRequest(QIRReqType::CAP, 5, MB);
    WriteSizedRequest(QIRReqType::CAP, 6, 2 * GIB);
    WriteSizedRequest(QIRReqType::CAP, 7, 2 * GIB);
    LoadStore();

    EXPECT_EQ(Remove(5), 0);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "curTimeInS(100000) < SHELF_LIFE_TIME(432000)"));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "expiredRequestId == 0 is true!"));
    EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests(), (std::vector<uint64_t>{6, 7}));
    EXPECT_TRUE(m_messages.All().empty());
    EXPECT_TRUE(m_log.Has(LOG_INFO, "CheckUsedFlashStatus totalsize = " +
                                        std::to_string(Files(QIRReqType::CAP).GetSavedRequestTotalSize()) + "."));
    ExpectStoreMatchesDisk();
}

TEST_F(RemoveRequestHandlerTest, ExpiryBoundIsTheLocalTimeFiveDaysAgo)
{
    struct Case {
        const char *zone;
        int64_t now;
        uint64_t expected;
    };
    // In POSIX zone strings the sign is the offset to add to reach UTC, so JST-9 is nine hours
    // ahead: 22:13:20 on 9 November becomes 07:13:20 on the 10th, and EST5 gives 17:13:20 on the
    // 9th. At 432000 the bound is the epoch itself; one second less gives 0, the value that means
    // no bound.
    const Case cases[] = {
        {"UTC0", NOW, 20231109221320000ULL},
        {"JST-9", NOW, 20231110071320000ULL},
        {"EST5", NOW, 20231109171320000ULL},
        {"UTC0", 432000, 19700101000000000ULL},
        {"UTC0", 431999, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
        SetZone(c.zone);
        SetNow(c.now);
        EXPECT_EQ(m_handler.CalcExpiredRequestId(), c.expected);
    }
}

TEST_F(RemoveRequestHandlerTest, LocalTimeThatCannotBeComputedSkipsTheExpiryPass)
{
    // Five days before this time is still a year far too large for the int in struct tm, so
    // localtime_r fails and the result is 0, as with a clock that is too early.
    SetNow(INT64_MAX);
    EXPECT_EQ(m_handler.CalcExpiredRequestId(), 0u);
    EXPECT_TRUE(HasLineStarting(LOG_ERROR, "localtime_r error:"));
}

TEST_F(RemoveRequestHandlerTest, RefusedCommandsRemoveNothing)
{
    WriteSizedRequest(QIRReqType::CAP, IdAt(NOW - 7 * DAY), MB);
    LoadStore();
    QIRMsgCallback callback = m_messages.Callback();

    auto typeZero = std::make_shared<RemoveRequestCommand>(QIRReqType{}, IdAt(NOW - 7 * DAY));
    EXPECT_EQ(m_handler.Execute(typeZero, callback), -1);
    EXPECT_TRUE(
        m_log.Has(LOG_ERROR, "!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP) is true, return -1!"));

    auto wrongPair = std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, IdAt(NOW - 7 * DAY));
    wrongPair->m_schedulerType = QIRSchedulerType::SYNC;
    EXPECT_EQ(m_handler.Execute(wrongPair, callback), -1);
    EXPECT_EQ(m_handler.Execute(nullptr, callback), -1);
    // The wrong scheduler type and the null pointer end in the same log line, hence two.
    EXPECT_EQ(m_log.Count(LOG_ERROR, "command == nullptr is true, return -1!"), 2u);

    EXPECT_EQ(Store(QIRReqType::CAP).GetPendingRequests().size(), 1u);
    // The bound is logged when the pass starts, so its absence shows that a refused command does
    // not get as far as the expiry pass.
    EXPECT_FALSE(m_log.Has(LOG_INFO, "expiredRequestId=" + std::to_string(IdAt(NOW - 5 * DAY))));
    EXPECT_TRUE(m_messages.All().empty());
    ExpectStoreMatchesDisk();
}

}  // namespace
