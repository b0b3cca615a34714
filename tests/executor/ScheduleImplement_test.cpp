/*
 * Tests the executor from creation to destruction, with two probe handlers put into the handler
 * registry. An entry built by Entry() goes into ExecuteCommand, reaches ProbeHandler on the caller
 * or the worker and is recorded in the process-wide Probe, while the messages the executor relays
 * land in the fixture's MessageRecorder. A test points the probe at its executor with Reset()
 * after Start(), may hold worker runs with Block(), and lets them go with Release(). Drain() then
 * makes sure that earlier worker runs are over before the final checks.
 */
#include "executor/ScheduleImplement.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/ICmdHandler.h"
#include "host/ips-server/IpsServerControl.h"
#include "platform/Mutex.h"
#include "platform/Parameter.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ScheduleImplementPeer.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;

// Bound on the waits of the probe and the recorder: a lost notification or a stuck worker fails
// the check after 30 s and does not hang it.
constexpr auto GENEROUS = std::chrono::seconds(30);
// Replaces a request type's default watch in the overrun tests, so that a held run times out after
// 50 ms where the default would take 10 s or 1200 s.
constexpr auto SHORT_WATCH = std::chrono::milliseconds(50);

int Tid()
{
    return static_cast<int>(syscall(SYS_gettid));
}

std::string ThreadName()
{
    // Linux thread names take at most 16 bytes with the terminator, so 32 cannot be too small, and
    // the zero fill leaves an empty name if the call fails.
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// What the probe handlers saw. The executor runs them on the caller, the
// worker and the timer thread, so everything is under one lock.
class Probe {
public:
    struct Run {
        uint64_t reqTypeValue;
        QIRSchedulerType schedulerType;
        int tid;
        std::string threadName;
        bool watched;  // a watch item "timeout<uuid>" was present at the start
    };
    struct Removal {
        uint64_t uuid;
        QIRReqType reqType;
        int tid;
    };

    // The registry creates the handlers, so a test cannot hand them an object; both sides meet in
    // this one function-local static, whose first construction C++ makes thread safe.
    static Probe &Get()
    {
        static Probe probe;
        return probe;
    }

    // In a test it follows Start(), since it stores the executor whose watch list OnRun()
    // searches. It clears m_block without a notification, so a held run has to be let go with
    // Release() first.
    void Reset(ScheduleImplement *impl, uint64_t watchedUuid = 0)
    {
        platform::MutexLock lock(m_mutex);
        m_impl = impl;
        m_watchedUuid = watchedUuid;
        m_runs.clear();
        m_removals.clear();
        m_block = false;
        m_started = 0;
        m_finished = 0;
    }
    // The next worker runs wait in the handler until Release().
    void Block()
    {
        platform::MutexLock lock(m_mutex);
        m_block = true;
    }
    void Release()
    {
        platform::MutexLock lock(m_mutex);
        m_block = false;
        m_cond.NotifyAll();
    }

    void OnRun(const std::shared_ptr<QIRCommand> &command)
    {
        std::string watchName;
        ScheduleImplement *impl = nullptr;
        uint64_t uuid = 0;
        {
            // Copies the pointer and the uuid in a scope of their own, so that m_mutex is free
            // again while the executor's watch list is searched.
            platform::MutexLock lock(m_mutex);
            impl = m_impl;
            uuid = m_watchedUuid;
        }
        // Looks for the watch of the uuid given to Reset(), not of the command being run. With
        // uuid 7 the item has to be named timeout7; without an executor the result is false.
        bool watched =
            impl != nullptr && testsupport::ScheduleImplementPeer::FindWatchItem(*impl, uuid, watchName) && watchName == "timeout" + std::to_string(uuid);
        platform::MutexLock lock(m_mutex);
        m_runs.push_back(
            {static_cast<uint64_t>(command->m_reqType), command->m_schedulerType, Tid(), ThreadName(), watched});
        // Counted before the hold below, so WaitStarted() can return while the handler is still
        // blocked.
        ++m_started;
        m_cond.NotifyAll();
        auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        // Only worker runs are held; a held SYNC run would hold the caller.
        while (m_block && command->m_schedulerType != QIRSchedulerType::SYNC && m_cond.WaitUntil(lock, deadline)) {
        }
    }
    void OnRunEnd()
    {
        platform::MutexLock lock(m_mutex);
        ++m_finished;
        m_cond.NotifyAll();
    }
    void OnRemove(uint64_t uuid, QIRReqType reqType)
    {
        platform::MutexLock lock(m_mutex);
        m_removals.push_back({uuid, reqType, Tid()});
        m_cond.NotifyAll();
    }

    bool WaitStarted(size_t count)
    {
        platform::MutexLock lock(m_mutex);
        auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        while (m_started < count) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                return m_started >= count;
            }
        }
        return true;
    }
    bool WaitFinished(size_t count)
    {
        platform::MutexLock lock(m_mutex);
        auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        while (m_finished < count) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                return m_finished >= count;
            }
        }
        return true;
    }
    size_t Finished()
    {
        platform::MutexLock lock(m_mutex);
        return m_finished;
    }
    // Returns a copy, so the caller can read it without the lock while the worker adds further
    // runs.
    std::vector<Run> Runs()
    {
        platform::MutexLock lock(m_mutex);
        return m_runs;
    }
    std::vector<Removal> Removals()
    {
        platform::MutexLock lock(m_mutex);
        return m_removals;
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    ScheduleImplement *m_impl GUARDED_BY(m_mutex) = nullptr;
    uint64_t m_watchedUuid GUARDED_BY(m_mutex) = 0;
    std::vector<Run> m_runs GUARDED_BY(m_mutex);
    std::vector<Removal> m_removals GUARDED_BY(m_mutex);
    bool m_block GUARDED_BY(m_mutex) = false;
    size_t m_started GUARDED_BY(m_mutex) = 0;
    size_t m_finished GUARDED_BY(m_mutex) = 0;
};

// Serves the otherwise unused execute type GET_UUID, whatever the scheduler
// type, and reports through the callback after each run, as real handlers do.
class ProbeHandler : public ICmdHandler {
public:
    explicit ProbeHandler(const std::string &) : ICmdHandler(QIRExecuteType::GET_UUID) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override
    {
        // The order matters: OnRun() may hold the run here, so a held run has sent no message yet
        // and is not counted as finished.
        Probe::Get().OnRun(command);
        callback(QIRMsgDescriptor::MakeIpsState(0));
        Probe::Get().OnRunEnd();
        return -1;  // a failure result is never reported back
    }
};

// Takes REMOVE_REQUEST over from the real handler: the registry keeps the
// handler whose name sorts first, and "Aa" sorts before every real name.
class AaProbeRemoveRequestHandler : public ICmdHandler {
public:
    explicit AaProbeRemoveRequestHandler(const std::string &) : ICmdHandler(QIRExecuteType::REMOVE_REQUEST) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &) override
    {
        auto remove = NarrowCommand<RemoveRequestCommand>(command);
        if (remove != nullptr) {
            Probe::Get().OnRemove(remove->m_uuid, remove->m_reqType);
        }
        return 0;
    }
};

// Initialized with the program's statics, so both handlers are registered by the time a test
// creates an executor. SetUp() stops the test unless the two results add up to 0.
const int g_registered = GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<ProbeHandler>("ProbeHandler") +
                         GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<AaProbeRemoveRequestHandler>(
                             "AaProbeRemoveRequestHandler");

// The messages the executor relays, with the thread each arrived on.
class MessageRecorder {
public:
    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // executor; the fixture ensures this by destroying the executor in TearDown(), while its
    // members still exist.
    QIRMsgCallback Callback()
    {
        return [this](const QIRMsgDescriptor &msg) {
            platform::MutexLock lock(m_mutex);
            m_messages.push_back(msg);
            m_cond.NotifyAll();
        };
    }
    std::vector<QIRMsgDescriptor> Of(QIRMsgType type)
    {
        platform::MutexLock lock(m_mutex);
        std::vector<QIRMsgDescriptor> found;
        for (const auto &msg : m_messages) {
            if (msg.msgType == type) {
                found.push_back(msg);
            }
        }
        return found;
    }
    bool WaitFor(QIRMsgType type, size_t count)
    {
        auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        platform::MutexLock lock(m_mutex);
        while (CountLocked(type) < count) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                return CountLocked(type) >= count;
            }
        }
        return true;
    }

private:
    size_t CountLocked(QIRMsgType type) REQUIRES(m_mutex)
    {
        size_t count = 0;
        for (const auto &msg : m_messages) {
            count += msg.msgType == type ? 1 : 0;
        }
        return count;
    }

    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    std::vector<QIRMsgDescriptor> m_messages GUARDED_BY(m_mutex);
};

// Builds an entry that ProbeHandler serves, through its execute type GET_UUID. The request type
// picks the watch and the kind of timeout error, with capture as the default.
ExecuteCmdInfo Entry(uint64_t uuid, QIRSchedulerType schedulerType, bool waitFlag = false,
                     QIRReqType reqType = QIRReqType::CAP)
{
    ExecuteCmdInfo info;
    info.uuid = uuid;
    info.waitFlag = waitFlag;
    info.command = std::make_shared<QIRCommand>(schedulerType, QIRExecuteType::GET_UUID, reqType);
    return info;
}

// Gives each test its own recorder and executor, but shares the one Probe, which TearDown()
// therefore empties for the next test. A test calls Start() itself, so it can first set faults or
// parameters.
class ScheduleImplementTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(g_registered, 0);
        ImageEnhance::IpsServerControl::Reset();
        ImageEnhance::IpsServerControl::SetRecording(true);
    }
    void TearDown() override
    {
        // Comes before Destroy(), since a handler still held in OnRun() would keep the worker busy
        // until the hold expires.
        Probe::Get().Release();
        if (m_impl != nullptr) {
            IScheduleImplement::Destroy(m_impl);
        }
        // Follows Destroy(), so the probe keeps no pointer to a freed executor.
        Probe::Get().Reset(nullptr);
        ImageEnhance::IpsServerControl::Reset();
        DeviceTest::TearDown();
    }

    ScheduleImplement *Start()
    {
        QIRMsgCallback callback = m_messages.Callback();
        // Remembered in m_impl even if the caller ignores the result, so TearDown() can destroy
        // it. A null from Create() stays null through the cast.
        m_impl = static_cast<ScheduleImplement *>(IScheduleImplement::Create(callback));
        return m_impl;
    }
    // Entries run on the single worker in order, so when a waiting entry
    // returns every earlier run has left its watch.
    void Drain(uint64_t uuid = 999)
    {
        // This entry is a run of its own and also sends a message, so counts taken afterwards are
        // one higher. A failed assertion here leaves Drain(), not the calling test.
        ASSERT_EQ(m_impl->ExecuteCommand({Entry(uuid, QIRSchedulerType::ASYNC, true)}), 0);
    }

    MessageRecorder m_messages;
    ScheduleImplement *m_impl = nullptr;
};

// Entry 7 is held on the worker while entry 8 runs on the caller, so ExecuteCommand can return
// although the first entry of the batch is unfinished.
TEST_F(ScheduleImplementTest, BatchRunsSyncOnTheCallerAndAsyncWatchedOnTheWorker)
{
    ASSERT_NE(Start(), nullptr);
    Probe::Get().Reset(m_impl, 7);
    Probe::Get().Block();

    EXPECT_EQ(m_impl->ExecuteCommand({Entry(7, QIRSchedulerType::ASYNC), Entry(8, QIRSchedulerType::SYNC)}), 0);

    // The SYNC entry has run (after the blocked ASYNC one started or not).
    ASSERT_TRUE(Probe::Get().WaitStarted(2));
    std::vector<Probe::Run> runs = Probe::Get().Runs();
    ASSERT_EQ(runs.size(), 2u);
    // The two runs come from different threads and may be recorded in either order, so the
    // scheduler type tells them apart.
    const Probe::Run &sync = runs[0].schedulerType == QIRSchedulerType::SYNC ? runs[0] : runs[1];
    const Probe::Run &async = runs[0].schedulerType == QIRSchedulerType::SYNC ? runs[1] : runs[0];
    EXPECT_EQ(sync.tid, Tid());
    std::string name;
    EXPECT_FALSE(testsupport::ScheduleImplementPeer::FindWatchItem(*m_impl, 8, name)) << "SYNC runs have no watch";
    EXPECT_NE(async.tid, Tid());
    EXPECT_EQ(async.threadName, ScheduleImplement::WORKER_NAME);
    EXPECT_TRUE(async.watched);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "ExecuteCommandAsync uuid = 7"));
    EXPECT_FALSE(m_log.Has(LOG_INFO, "ExecuteCommandAsync uuid = 8"));

    Probe::Get().Release();
    Drain();
    EXPECT_FALSE(testsupport::ScheduleImplementPeer::FindWatchItem(*m_impl, 7, name));
    // Each run's message went through ProcessMessage to the stored callback.
    EXPECT_EQ(m_messages.Of(QIRMsgType::IPS_STATE).size(), 3u);
    // Counts the relay lines in the log: one each for uuids 7, 8 and the 999 of Drain().
    size_t relayed = 0;
    for (const auto &message : m_log.Messages(LOG_INFO)) {
        relayed += message.find("]enter ScheduleImplement::ProcessMessage, msgType=2") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(relayed, 3u);
    EXPECT_TRUE(m_messages.Of(QIRMsgType::ERROR).empty());
}

TEST_F(ScheduleImplementTest, WaitFlagReturnsOnlyAfterTheHandlerReturned)
{
    ASSERT_NE(Start(), nullptr);
    Probe::Get().Reset(m_impl);
    Probe::Get().Block();

    std::atomic<bool> returned{false};
    // Needs no atomic: the caller thread writes it and the test reads it after join(). The flag
    // above is atomic because it is read while that thread runs.
    size_t finishedAtReturn = 0;
    std::thread caller([&]() {
        m_impl->ExecuteCommand({Entry(11, QIRSchedulerType::ASYNC, true)});
        finishedAtReturn = Probe::Get().Finished();
        returned = true;
    });
    ASSERT_TRUE(Probe::Get().WaitStarted(1));
    EXPECT_FALSE(returned.load()) << "returned while its handler was still running";
    Probe::Get().Release();
    caller.join();
    EXPECT_EQ(finishedAtReturn, 1u);

    // Without the flag the call returns while the handler is still held.
    Probe::Get().Block();
    EXPECT_EQ(m_impl->ExecuteCommand({Entry(12, QIRSchedulerType::ASYNC, false)}), 0);
    ASSERT_TRUE(Probe::Get().WaitStarted(2));
    EXPECT_EQ(Probe::Get().Finished(), 1u);
    Probe::Get().Release();
    ASSERT_TRUE(Probe::Get().WaitFinished(2));
}

TEST_F(ScheduleImplementTest, RefusedTaskDoesNotLeaveAWaiterHanging)
{
    ASSERT_NE(Start(), nullptr);
    ASSERT_EQ(m_impl->DeInitialize(), 0);

    // The return value is 0 even so; the refusal shows in the log and in the call coming back
    // despite its wait flag.
    EXPECT_EQ(m_impl->ExecuteCommand({Entry(13, QIRSchedulerType::ASYNC, true)}), 0);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "worker refused the task of uuid 13, it will not run"));
    EXPECT_TRUE(Probe::Get().Runs().empty());
}

TEST_F(ScheduleImplementTest, OverrunningCaptureRunIsRemovedAndReportedOnceWhileItFinishes)
{
    ASSERT_NE(Start(), nullptr);
    // Set before the entry is submitted, so that the watch of this run already uses 50 ms.
    testsupport::ScheduleImplementPeer::SetTimeout(*m_impl, QIRReqType::CAP, SHORT_WATCH);
    Probe::Get().Reset(m_impl, 21);
    Probe::Get().Block();

    EXPECT_EQ(m_impl->ExecuteCommand({Entry(21, QIRSchedulerType::ASYNC, false, QIRReqType::CAP)}), 0);
    ASSERT_TRUE(m_messages.WaitFor(QIRMsgType::ERROR, 1));

    // Read without a further wait, so the test also demands that the removal comes before the
    // error message.
    std::vector<Probe::Removal> removals = Probe::Get().Removals();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].uuid, 21u);
    EXPECT_EQ(removals[0].reqType, QIRReqType::CAP);
    const int workerTid = Probe::Get().Runs().at(0).tid;
    EXPECT_NE(removals[0].tid, workerTid) << "the removal runs on the timer thread";
    EXPECT_NE(removals[0].tid, Tid());

    QIRMsgDescriptor error = m_messages.Of(QIRMsgType::ERROR).at(0);
    EXPECT_EQ(error.payload.error.requestId, 21u);
    EXPECT_EQ(error.payload.error.errorCode, ErrorCode::TIMEOUT);
    EXPECT_EQ(error.msgInfo, "timeout21");
    // The closing line follows the message on the timer thread.
    ASSERT_TRUE(m_log.WaitFor("keyId 21 timeout, abort process"));
    EXPECT_TRUE(m_log.InOrder({"keyId 21 timeout", "keyId 21 timeout, abort process"}));
    EXPECT_EQ(Probe::Get().Finished(), 0u) << "the overrunning handler is not stopped";

    // The handler still finishes and its own message still arrives.
    Probe::Get().Release();
    Drain();
    // The two are uuid 21, let go after its timeout, and the 999 of Drain().
    EXPECT_EQ(Probe::Get().Finished(), 2u);
    EXPECT_EQ(m_messages.Of(QIRMsgType::IPS_STATE).size(), 2u);
    EXPECT_EQ(m_messages.Of(QIRMsgType::ERROR).size(), 1u);
    EXPECT_EQ(Probe::Get().Removals().size(), 1u);
    EXPECT_EQ(m_log.Count(LOG_ERROR, "keyId 21 timeout"), 1u);
}

TEST_F(ScheduleImplementTest, OverrunningVideoRunGetsAVideoError)
{
    ASSERT_NE(Start(), nullptr);
    // Shortens the video watch alone; the entry of Drain() is a capture and keeps its own.
    testsupport::ScheduleImplementPeer::SetTimeout(*m_impl, QIRReqType::VID, SHORT_WATCH);
    Probe::Get().Reset(m_impl, 31);
    Probe::Get().Block();

    EXPECT_EQ(m_impl->ExecuteCommand({Entry(31, QIRSchedulerType::ASYNC, false, QIRReqType::VID)}), 0);
    ASSERT_TRUE(m_messages.WaitFor(QIRMsgType::VID_ERROR, 1));
    Probe::Get().Release();
    Drain();

    QIRMsgDescriptor error = m_messages.Of(QIRMsgType::VID_ERROR).at(0);
    EXPECT_EQ(error.payload.vidError.reqType, QIRReqType::VID);
    EXPECT_EQ(error.payload.vidError.requestId, 31u);
    EXPECT_EQ(error.payload.vidError.errorCode, ErrorCode::TIMEOUT);
    EXPECT_EQ(error.msgInfo, "timeout31");
    EXPECT_TRUE(m_messages.Of(QIRMsgType::ERROR).empty());
    ASSERT_EQ(Probe::Get().Removals().size(), 1u);
    EXPECT_EQ(Probe::Get().Removals()[0].reqType, QIRReqType::VID);
}

TEST_F(ScheduleImplementTest, RunWithinItsWatchNeverTimesOut)
{
    ASSERT_NE(Start(), nullptr);
    Probe::Get().Reset(m_impl, 41);
    EXPECT_EQ(m_impl->ExecuteCommand({Entry(41, QIRSchedulerType::ASYNC, true)}), 0);
    // A waiting call vouches for the handler's return, not for the end of its own watch, so a
    // second entry is needed to know that the watch of 41 is gone.
    Drain();

    std::string name;
    EXPECT_FALSE(testsupport::ScheduleImplementPeer::FindWatchItem(*m_impl, 41, name));
    ASSERT_EQ(Probe::Get().Runs().size(), 2u);
    EXPECT_TRUE(Probe::Get().Runs()[0].watched);
    EXPECT_TRUE(Probe::Get().Removals().empty());
    EXPECT_TRUE(m_messages.Of(QIRMsgType::ERROR).empty());
}

// The watch each request type gets from the executor's own table: capture
// (and any type that is not video) 10 s, video 1200 s.
TEST_F(ScheduleImplementTest, DefaultWatchOfEachRequestTypeComesFromTheTable)
{
    ASSERT_NE(Start(), nullptr);
    struct Case {
        QIRReqType reqType;
        std::chrono::seconds watch;
    };
    const Case cases[] = {{QIRReqType::CAP, std::chrono::seconds(10)},
                          {QIRReqType::VID, std::chrono::seconds(1200)},
                          {static_cast<QIRReqType>(0), std::chrono::seconds(10)},
                          {static_cast<QIRReqType>(3), std::chrono::seconds(10)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.reqType));
        ExecuteCmdInfo entry = Entry(1, QIRSchedulerType::ASYNC, false, c.reqType);
        // The delay is in nanoseconds: 10 s gives 10000000000 and 1200 s gives 1200000000000, both
        // beyond 32 bits.
        EXPECT_EQ(m_impl->WatchDelayNs(*entry.command),
                  static_cast<uint64_t>(std::chrono::nanoseconds(c.watch).count()));
    }
}

// Without its worker thread every asynchronous command would be lost while
// success is reported, so the executor is not made at all.
TEST_F(ScheduleImplementTest, WorkerThatCannotStartFailsInitialize)
{
    // Refuses the thread by name, so threads with other names may still start and the failure is
    // tied to the worker.
    Faults().SetThreadRefusal(
        [](const std::string &name) { return name == ScheduleImplement::WORKER_NAME ? EAGAIN : 0; });
    EXPECT_EQ(Start(), nullptr);
    Faults().SetThreadRefusal(nullptr);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "fail to start MsgQueue qire"));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "impl->Initialize(callback) != 0 is true, return nullptr!"));
}

TEST_F(ScheduleImplementTest, ParameterValuesThatSelectTheMessageQueue)
{
    // None of these is a usable nonzero 32-bit number: 2147483648 and -2147483649 lie one step
    // outside the signed range, and the last value exceeds 64 bits as well.
    const char *values[] = {nullptr, "", "0", "abc", "0x", "2147483648", "-2147483649", "99999999999999999999999"};
    for (const char *value : values) {
        SCOPED_TRACE(value == nullptr ? "(unset)" : value);
        if (value == nullptr) {
            platform::Parameters::Erase(ScheduleImplement::THREAD_MGR_PARAM);
        } else {
            platform::Parameters::Set(ScheduleImplement::THREAD_MGR_PARAM, value);
        }
        ASSERT_NE(Start(), nullptr);
        EXPECT_FALSE(testsupport::ScheduleImplementPeer::UsesThreadMgr(*m_impl));
        Probe::Get().Reset(m_impl);
        // Waits for the run, so exactly one is recorded when Runs() is read; Reset() has cleared
        // those of the previous value.
        m_impl->ExecuteCommand({Entry(51, QIRSchedulerType::ASYNC, true)});
        ASSERT_EQ(Probe::Get().Runs().size(), 1u);
        EXPECT_EQ(Probe::Get().Runs()[0].threadName, ScheduleImplement::WORKER_NAME);
        IScheduleImplement::Destroy(m_impl);
        // Keeps TearDown() from destroying the last executor a second time.
        m_impl = nullptr;
    }
    EXPECT_FALSE(m_log.Has(LOG_ERROR, "fail to dlopen:vendor.velmor.hardware.camera.qire.threadmanager.so"));
}

TEST_F(ScheduleImplementTest, ExecutionModeAndSuppressionGoToPerformanceControl)
{
    ASSERT_NE(Start(), nullptr);
    m_impl->SetExecutionMode(2);
    m_impl->Suppress(3);

    EXPECT_TRUE(m_log.Has(LOG_INFO, "set execution mode=2"));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "Suppress level = 3"));
    // Listed in call order, so index 0 belongs to SetExecutionMode(2) and index 1 to Suppress(3).
    auto requests = ImageEnhance::IpsServerControl::PerfRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type, 1u);
    EXPECT_EQ(requests[0].value, 2u);
    EXPECT_EQ(requests[1].type, 0u);
    EXPECT_EQ(requests[1].value, 3u);
}

TEST_F(ScheduleImplementTest, DestroyOfNothingIsAGuardedNoOp)
{
    // Needs no Start(): the call has to return after logging the null pointer.
    IScheduleImplement::Destroy(nullptr);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "impl == nullptr is true!"));
}

}  // namespace
