/*
 * The tests follow commands into the scheduling controller and messages back out of it. An
 * asynchronous command passes through a strategy on the scheduler's thread and then to a handler,
 * while a synchronous one runs its handler on the calling thread. Test handlers and strategies
 * registered with the factories report into RunJournal, and PassGate can hold a pass open.
 * Messages end in FrontEnds, which keeps one ordered record for both targets. The journal, the
 * gate, the file manager and the thermal monitor live as long as the process, so tests bring them
 * to a known state first.
 */
#include "scheduler/ScheduleCtrler.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/Type2InstMap.h"
#include "device/ThermalMonitor.h"
#include "executor/ICmdHandler.h"
#include "platform/FileSystemStats.h"
#include "platform/Mutex.h"
#include "request/FileManager.h"
#include "scheduler/IScheduleCtrler.h"
#include "scheduler/IScheduleStrategy.h"
#include "scheduler/JobQueue.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ThermalMonitorPeer.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using platform::LOG_WARN;
using Clock = std::chrono::steady_clock;

// An upper bound for waits on other threads, not a delay: the waits return as soon as their
// condition holds, and only a failing test uses the full time.
constexpr auto GENEROUS = std::chrono::seconds(30);
// The kernel keeps 15 characters of "qir schedule ctrler".
const std::string SCHEDULER_THREAD_COMM = "qir schedule ct";

// ---------------------------------------------------------------------------
// What the test handlers saw. The factory builds the handlers, so they report
// into this process-wide journal.

struct HandlerRun {
    QIRExecuteType executeType;
    QIRSchedulerType schedulerType;
    // Zero for commands that are not TrigProcCommand, as these are the only ones UuidOf reads an
    // id from.
    uint64_t uuid;
    // Lets a test tell work done on the calling thread from work done on a worker.
    std::thread::id thread;
};

class RunJournal {
public:
    static RunJournal &Get()
    {
        static RunJournal journal;
        return journal;
    }

    void Add(const HandlerRun &run)
    {
        platform::MutexLock lock(m_mutex);
        m_runs.push_back(run);
        m_cond.NotifyAll();
    }
    // Waits until at least `count` runs have been recorded since the last Clear. The deadline is
    // fixed once, so wake-ups for earlier runs do not extend it. When time runs out, the count is
    // read once more under the lock, because the last run may have arrived just then.
    bool WaitForRuns(size_t count)
    {
        const auto deadline = Clock::now() + GENEROUS;
        platform::MutexLock lock(m_mutex);
        while (m_runs.size() < count) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                return m_runs.size() >= count;
            }
        }
        return true;
    }
    // Returns a copy made under the lock, so a test can look through it while handlers keep adding
    // runs.
    std::vector<HandlerRun> Runs()
    {
        platform::MutexLock lock(m_mutex);
        return m_runs;
    }
    void Clear()
    {
        platform::MutexLock lock(m_mutex);
        m_runs.clear();
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    std::vector<HandlerRun> m_runs GUARDED_BY(m_mutex);
};

// Holds a scheduling pass inside the strategy until the test opens it.
class PassGate {
public:
    static PassGate &Get()
    {
        static PassGate gate;
        return gate;
    }

    // Called on the scheduler's thread. It announces the arrival before waiting, so WaitEntered
    // can tell the test that the pass is really inside. After GENEROUS it goes on even if nobody
    // opened the gate, so a failed test can't leave the worker stuck.
    void EnterAndWait()
    {
        const auto deadline = Clock::now() + GENEROUS;
        platform::MutexLock lock(m_mutex);
        m_entered = true;
        m_cond.NotifyAll();
        while (!m_open) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                break;
            }
        }
        // From here IsHolding reports false, which makes a true answer proof that the pass has not
        // moved on.
        m_entered = false;
    }
    bool WaitEntered()
    {
        const auto deadline = Clock::now() + GENEROUS;
        platform::MutexLock lock(m_mutex);
        while (!m_entered) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                return m_entered;
            }
        }
        return true;
    }
    bool IsHolding()
    {
        platform::MutexLock lock(m_mutex);
        return m_entered;
    }
    // The gate stays open until Close is called, so later passes go straight through.
    void Open()
    {
        platform::MutexLock lock(m_mutex);
        m_open = true;
        m_cond.NotifyAll();
    }
    // Each test that holds a pass starts with a closed gate, whatever an
    // earlier test (or repetition) left open.
    void Close()
    {
        platform::MutexLock lock(m_mutex);
        m_open = false;
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    bool m_entered GUARDED_BY(m_mutex) = false;
    bool m_open GUARDED_BY(m_mutex) = false;
};

uint64_t UuidOf(const std::shared_ptr<QIRCommand> &command)
{
    auto trig = std::dynamic_pointer_cast<TrigProcCommand>(command);
    return trig != nullptr ? trig->m_uuid : 0;
}

// Watches the commands of one execute type. Its name sorts before every real
// handler's, so it is the one the registry keeps for that type. A GET_UUID
// command run synchronously also sends a message, to show the way back.
template <QIRExecuteType TYPE>
class RecordingHandler : public ICmdHandler {
public:
    explicit RecordingHandler(const std::string &) : ICmdHandler(TYPE) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override
    {
        // The run is recorded before any message is sent, so whoever receives the message can
        // already find the run in the journal.
        RunJournal::Get().Add(
            {command->m_executeType, command->m_schedulerType, UuidOf(command), std::this_thread::get_id()});
        // Limited to the synchronous case, so the asynchronous GET_UUID command in the same test
        // adds no second message to the front ends.
        if (TYPE == QIRExecuteType::GET_UUID && command->m_schedulerType == QIRSchedulerType::SYNC) {
            callback(QIRMsgDescriptor::MakeRequestRemoved(99, 0));
        }
        return 0;
    }
};

// Serves GET_UUID, for which the service has no strategy: holds the pass at
// the gate, then hands the command on as one job.
class GatedStrategy : public IScheduleStrategy {
public:
    explicit GatedStrategy(const std::string &name) : IScheduleStrategy(QIRExecuteType::GET_UUID, name) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    std::vector<ExecuteCmdInfo> DecideAndDequeJob(const std::shared_ptr<QIRCommand> &command,
                                                  const JobQueueMap &) override
    {
        // Blocks inside the decision step, which the controller runs with its mutex held. That
        // gives the test a pass of known length to work against.
        PassGate::Get().EnterAndWait();
        ExecuteCmdInfo info;
        info.uuid = 7;
        info.command = command;
        return {info};
    }
};

// Serves GET_PENDING_REQUESTS, for which the service has no asynchronous
// strategy: fills the NORM job queue it is handed until the queue refuses.
class QueueFillingStrategy : public IScheduleStrategy {
public:
    explicit QueueFillingStrategy(const std::string &name)
        : IScheduleStrategy(QIRExecuteType::GET_PENDING_REQUESTS, name)
    {
    }
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    std::vector<ExecuteCmdInfo> DecideAndDequeJob(const std::shared_ptr<QIRCommand> &,
                                                  const JobQueueMap &jobQueues) override
    {
        auto queue = jobQueues.find(JobQueueType::NORM);
        if (queue != jobQueues.end()) {
            // The loop condition does the work, and the body is empty. Starting from an empty
            // queue with room for seven, ids 500 to 506 are accepted and 507 is refused, which
            // ends the loop.
            for (uint64_t uuid = 500;
                 queue->second->EnqueJob(uuid, std::make_shared<TrigProcCommand>(uuid, 0, JobQueueType::NORM,
                                                                                 QIRReqType::CAP, nullptr)) == 0;
                 ++uuid) {
            }
        }
        // No handler runs for this command, so the strategy writes the journal entry itself. The
        // entry comes after the loop, so a test that waits for it knows the queue is full.
        RunJournal::Get().Add(
            {QIRExecuteType::GET_PENDING_REQUESTS, QIRSchedulerType::ASYNC, 0, std::this_thread::get_id()});
        return {};
    }
};

// The registrations run in this constant's initialiser. The value itself is always 0; SetUp reads
// it before any test makes a controller. The "A0" prefix gives the names the early place in the
// sort order that decides which handler is kept for a type.
const int REGISTERED = [] {
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RecordingHandler<QIRExecuteType::TRIG_PROC>>(
        "A0RecordingTrigProcHandler");
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RecordingHandler<QIRExecuteType::ABORT>>(
        "A0RecordingAbortHandler");
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RecordingHandler<QIRExecuteType::GET_UUID>>(
        "A0RecordingGetUuidHandler");
    GenericFactory<IScheduleStrategy>::GetInstance().RegisterCreateFunc<GatedStrategy>("A0GatedStrategy");
    GenericFactory<IScheduleStrategy>::GetInstance().RegisterCreateFunc<QueueFillingStrategy>("A0QueueFillingStrategy");
    return 0;
}();

// ---------------------------------------------------------------------------
// The two front ends, as one ordered record of what each received.

enum class FrontEnd { DPS, IPS };

struct Delivered {
    FrontEnd target;
    QIRMsgDescriptor message;
};

class FrontEnds {
public:
    // Both callables append to the same vector, so the order between the two front ends is kept
    // and can be checked. They hold a pointer to this object, which must outlive the controllers
    // that call them. As a fixture member it outlives the controllers local to a test body.
    SchedulerCtrlerCallback Callback()
    {
        SchedulerCtrlerCallback callback;
        callback.DPSMessageCb = [this](const QIRMsgDescriptor &message) { Add(FrontEnd::DPS, message); };
        callback.IPSMessageCb = [this](const QIRMsgDescriptor &message) { Add(FrontEnd::IPS, message); };
        return callback;
    }
    std::vector<Delivered> Received()
    {
        platform::MutexLock lock(m_mutex);
        return m_received;
    }
    void Clear()
    {
        platform::MutexLock lock(m_mutex);
        m_received.clear();
    }

private:
    void Add(FrontEnd target, const QIRMsgDescriptor &message)
    {
        platform::MutexLock lock(m_mutex);
        m_received.push_back({target, message});
    }

    platform::Mutex m_mutex;
    std::vector<Delivered> m_received GUARDED_BY(m_mutex);
};

using testsupport::ThreadNames;

// Compares whole names, so callers must pass the name as the kernel shortened it. The full thread
// name would never match.
size_t CountThreads(const std::string &name)
{
    size_t count = 0;
    for (const std::string &each : ThreadNames()) {
        count += each == name ? 1 : 0;
    }
    return count;
}

std::shared_ptr<QIRCommand> MakeTrigProc(uint64_t uuid)
{
    return std::make_shared<TrigProcCommand>(uuid, 0, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr);
}

class ScheduleCtrlerTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(REGISTERED, 0);
        // The journal is shared by the whole process, and runs left by an earlier test would
        // satisfy WaitForRuns too soon.
        RunJournal::Get().Clear();
    }

    std::shared_ptr<IScheduleCtrler> MakeCtrler()
    {
        std::shared_ptr<IScheduleCtrler> ctrler = IScheduleCtrler::Create();
        // A failed Create is passed on as a null pointer, so the test for a refused worker thread
        // can check it.
        if (ctrler != nullptr) {
            ctrler->SetCallback(m_frontEnds.Callback());
        }
        return ctrler;
    }

    // Partition of 100 blocks of 1 byte with `available` of them free.
    void SetFreeBlocks(uint64_t available)
    {
        Faults().SetFileSystemStats(
            [available](const std::string &, platform::FileSystemStats &stats) {
                // With 100 blocks of one byte, the argument reads directly as the percentage of
                // free space: 50 gives the normal status in the tests below and 5 gives low space.
                stats.blockSize = 1;
                stats.blockCount = 100;
                stats.blocksAvailable = available;
                return 0;
            });
    }

    static FileManager *CaptureFileManager()
    {
        // The static local makes the registration happen once per process, however many tests ask
        // for the manager. The map keeps its entries between tests, so callers must expect a
        // manager that already has a history.
        static const bool registered = [] {
            yx::Type2InstMap<QIRReqType, FileManager>::Register({QIRReqType::CAP});
            return true;
        }();
        (void)registered;
        return yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(QIRReqType::CAP);
    }

    FrontEnds m_frontEnds;
};

// ---------------------------------------------------------------------------

TEST_F(ScheduleCtrlerTest, TriggerCommandsAreDecidedInArrivalOrderOneJobEach)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    const std::thread::id caller = std::this_thread::get_id();

    ASSERT_EQ(ctrler->ScheduleCommand(MakeTrigProc(1)), 0);
    ASSERT_EQ(ctrler->ScheduleCommand(MakeTrigProc(2)), 0);
    ASSERT_TRUE(RunJournal::Get().WaitForRuns(2));
    // Shutting down joins the worker, so no further run can still come.
    ctrler.reset();

    const std::vector<HandlerRun> runs = RunJournal::Get().Runs();
    ASSERT_EQ(runs.size(), 2u);
    for (size_t i = 0; i < runs.size(); ++i) {
        // Ids 1 and 2 must appear in the order they were scheduled, each exactly once.
        EXPECT_EQ(runs[i].uuid, i + 1);
        EXPECT_EQ(runs[i].executeType, QIRExecuteType::TRIG_PROC);
        EXPECT_NE(runs[i].thread, caller);
    }
    EXPECT_EQ(m_log.Count("fail to find execute job!"), 0u);
}

TEST_F(ScheduleCtrlerTest, AsyncCommandWithoutStrategyIsLoggedAndNeverRun)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    auto abort = std::make_shared<AbortCommand>(0);
    // Switches the command to the asynchronous path. A synchronous one would go directly to its
    // handler and never need a strategy.
    abort->m_schedulerType = QIRSchedulerType::ASYNC;

    // Zero means only that the command was accepted. The missing strategy shows up later, in the
    // pass, as a warning in the log.
    EXPECT_EQ(ctrler->ScheduleCommand(abort), 0);
    // A later command is decided after the abort command, so once it has run
    // the abort command has had its chance.
    ASSERT_EQ(ctrler->ScheduleCommand(MakeTrigProc(5)), 0);
    ASSERT_TRUE(RunJournal::Get().WaitForRuns(1));
    ctrler.reset();

    const std::vector<HandlerRun> runs = RunJournal::Get().Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].executeType, QIRExecuteType::TRIG_PROC);
    EXPECT_EQ(runs[0].uuid, 5u);
    EXPECT_EQ(m_log.Count(LOG_WARN, "fail to find execute job!"), 1u);
}

TEST_F(ScheduleCtrlerTest, SyncCommandRunsOnTheCallerWhileAPassIsInProgress)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    const std::thread::id caller = std::this_thread::get_id();
    // Must come before the command is scheduled: a gate left open would let the pass through, and
    // the synchronous call would then prove nothing.
    PassGate::Get().Close();

    ASSERT_EQ(ctrler->ScheduleCommand(
                  std::make_shared<QIRCommand>(QIRSchedulerType::ASYNC, QIRExecuteType::GET_UUID, QIRReqType::CAP)),
              0);
    ASSERT_TRUE(PassGate::Get().WaitEntered());

    // The pass holds the controller's mutex at the gate; the SYNC command
    // must not need it.
    EXPECT_EQ(ctrler->ScheduleCommand(
                  std::make_shared<QIRCommand>(QIRSchedulerType::SYNC, QIRExecuteType::GET_UUID, QIRReqType::CAP)),
              0);
    std::vector<HandlerRun> runs = RunJournal::Get().Runs();
    // Only the synchronous run is there, because the asynchronous command is still at the gate and
    // has not reached its handler.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].schedulerType, QIRSchedulerType::SYNC);
    EXPECT_EQ(runs[0].thread, caller);
    // Checked after the call has returned. If the call had needed the mutex, it could only have
    // finished once the gate timed out, and this would be false.
    EXPECT_TRUE(PassGate::Get().IsHolding());
    // The handler's message came back through the executor and the
    // controller before the call returned.
    const std::vector<Delivered> received = m_frontEnds.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, FrontEnd::DPS);
    EXPECT_EQ(received[0].message.msgType, QIRMsgType::REQUEST_REMOVED);
    EXPECT_EQ(received[0].message.payload.requestRemoved.requestId, 99u);

    PassGate::Get().Open();
    ASSERT_TRUE(RunJournal::Get().WaitForRuns(2));
    runs = RunJournal::Get().Runs();
    EXPECT_EQ(runs[1].schedulerType, QIRSchedulerType::ASYNC);
    EXPECT_NE(runs[1].thread, caller);
}

// A full job queue would drop the trigger command in the pass, after
// ScheduleCommand had reported success; the caller must hear of it.
TEST_F(ScheduleCtrlerTest, TriggerCommandRefusedByAFullJobQueueFailsScheduleCommand)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    ASSERT_EQ(ctrler->ScheduleCommand(std::make_shared<QIRCommand>(
                  QIRSchedulerType::ASYNC, QIRExecuteType::GET_PENDING_REQUESTS, QIRReqType::CAP)),
              0);
    // The one run awaited here is the strategy's own entry, so the NORM queue is full before the
    // trigger command below is tried.
    ASSERT_TRUE(RunJournal::Get().WaitForRuns(1));
    m_log.Clear();

    EXPECT_EQ(
        ctrler->ScheduleCommand(std::make_shared<TrigProcCommand>(7, 0, JobQueueType::NORM, QIRReqType::CAP, nullptr)),
        -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "job queue JobQueueType::NORM is full, refuse uuid 7"));
    // Other classes still take work.
    EXPECT_EQ(ctrler->ScheduleCommand(MakeTrigProc(8)), 0);
    ASSERT_TRUE(RunJournal::Get().WaitForRuns(2));
    ctrler.reset();
    const std::vector<HandlerRun> runs = RunJournal::Get().Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].uuid, 8u);
}

// Without the executor's worker every asynchronous command would vanish
// while success is reported, so the controller is not made at all.
TEST_F(ScheduleCtrlerTest, CreateFailsWhenTheExecutorsWorkerCannotStart)
{
    // Refuses only the executor's thread, named "qire". The value 0 lets the other threads start
    // as usual, so the failure comes from this one point.
    Faults().SetThreadRefusal([](const std::string &name) { return name == "qire" ? EAGAIN : 0; });
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    // Lifted before the checks, so an early exit from a failed assertion can't leave the refusal
    // in force.
    Faults().SetThreadRefusal(nullptr);

    EXPECT_EQ(ctrler, nullptr);
    EXPECT_TRUE(m_log.InOrder({"fail to start MsgQueue qire", "m_implement == nullptr is true, return -1!"}));
    // A failed creation must leave nothing running: neither the scheduler's thread nor the thermal
    // loop.
    EXPECT_EQ(CountThreads(SCHEDULER_THREAD_COMM), 0u);
    EXPECT_FALSE(testsupport::ThermalMonitorPeer::IsLoopRunning(ThermalMonitor::GetInstance()));
}

TEST_F(ScheduleCtrlerTest, ProcessMessageRoutesByKindAndDropsTheRest)
{
    struct Case {
        QIRMsgType type;
        bool routed;
        // Not read for kinds that are not routed.
        FrontEnd target;
    };
    const Case cases[] = {
        {QIRMsgType::ERROR, true, FrontEnd::DPS},
        {QIRMsgType::VID_ERROR, true, FrontEnd::DPS},
        {QIRMsgType::IPS_STATE, false, FrontEnd::DPS},
        {QIRMsgType::PROCESS_DONE, true, FrontEnd::DPS},
        {QIRMsgType::VID_PROCESS_DONE, true, FrontEnd::DPS},
        {QIRMsgType::FLASH_STATE, true, FrontEnd::IPS},
        {QIRMsgType::THERMAL_STATE, true, FrontEnd::DPS},
        {QIRMsgType::REGISTER_SERVICE, false, FrontEnd::DPS},
        {QIRMsgType::DPS_STATE, false, FrontEnd::DPS},
        {QIRMsgType::REQUEST_REMOVED, true, FrontEnd::DPS},
        {QIRMsgType::VID_REQUEST_REMOVED, true, FrontEnd::DPS},
        {QIRMsgType::PROCESS_PENDING_IMAGES, false, FrontEnd::DPS},
    };
    // Built directly and never initialised, so there are no worker threads in this test. Routing
    // needs nothing but the callbacks, and messages arrive before ProcessMessage returns.
    ScheduleCtrler ctrler;
    ctrler.SetCallback(m_frontEnds.Callback());
    for (const Case &c : cases) {
        const uint32_t kind = static_cast<uint32_t>(c.type);
        SCOPED_TRACE(kind);
        // The payload and text of an error, under the kind being routed.
        QIRMsgDescriptor message = QIRMsgDescriptor::MakeError(kind, ErrorCode::TIMEOUT, "text");
        // Only the kind is changed after construction, so each message carries its own kind number
        // as request id. Finding that number and the text on the other side shows that the router
        // passes payload and text on untouched.
        message.msgType = c.type;
        m_frontEnds.Clear();
        m_log.Clear();
        ctrler.ProcessMessage(message);

        EXPECT_TRUE(m_log.Has(LOG_INFO, "msgType=" + std::to_string(kind)));
        const std::vector<Delivered> received = m_frontEnds.Received();
        if (c.routed) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].target, c.target);
            EXPECT_EQ(received[0].message.msgType, c.type);
            EXPECT_EQ(received[0].message.msgInfo, "text");
            EXPECT_EQ(received[0].message.payload.error.requestId, kind);
            EXPECT_EQ(m_log.Count("unSupported msgType"), 0u);
        } else {
            EXPECT_TRUE(received.empty());
            // The four kinds dropped here are IPS_STATE, REGISTER_SERVICE, DPS_STATE and
            // PROCESS_PENDING_IMAGES. They are the ones the controller's own methods send directly
            // to a front end.
            EXPECT_EQ(m_log.Count(LOG_INFO, "unSupported msgType"), 1u);
        }
    }
}

TEST_F(ScheduleCtrlerTest, ProcessMessageWithoutCallbacksIsRefused)
{
    ScheduleCtrler ctrler;
    SchedulerCtrlerCallback onlyDps = m_frontEnds.Callback();
    onlyDps.IPSMessageCb = nullptr;
    ctrler.SetCallback(onlyDps);

    // An error would go to the DPS side, whose callback is set, yet it is refused: routing
    // requires both callbacks whatever the target is.
    ctrler.ProcessMessage(QIRMsgDescriptor::MakeError(1, ErrorCode::ABORT));

    EXPECT_TRUE(m_frontEnds.Received().empty());
    EXPECT_TRUE(
        m_log.Has(LOG_ERROR, "m_callback.DPSMessageCb == nullptr || m_callback.IPSMessageCb == nullptr is true!"));
    EXPECT_EQ(m_log.Count("msgType=0"), 0u);
}

TEST_F(ScheduleCtrlerTest, DirectMessagesReachTheirFrontEnd)
{
    struct Case {
        const char *name;
        std::function<void(IScheduleCtrler &)> call;
        FrontEnd target;
        QIRMsgType type;
        const char *info;
        uint32_t payload;  // first payload word
    };
    const Case cases[] = {
        {"SetIPSStatus", [](IScheduleCtrler &c) { c.SetIPSStatus(1); }, FrontEnd::DPS, QIRMsgType::IPS_STATE,
         "IPSState", 1},
        {"RegisterService", [](IScheduleCtrler &c) { c.RegisterService(); }, FrontEnd::DPS,
         QIRMsgType::REGISTER_SERVICE, "RegisterService", 0},
        {"SetDeferProcSvrStatus", [](IScheduleCtrler &c) { c.SetDeferProcSvrStatus(1); }, FrontEnd::IPS,
         QIRMsgType::DPS_STATE, "DPS_state", 1},
        {"ProcessPendingImages", [](IScheduleCtrler &c) { c.ProcessPendingImages(); }, FrontEnd::DPS,
         QIRMsgType::PROCESS_PENDING_IMAGES, "", 0},
    };
    ScheduleCtrler ctrler;
    ctrler.SetCallback(m_frontEnds.Callback());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_frontEnds.Clear();
        c.call(ctrler);
        const std::vector<Delivered> received = m_frontEnds.Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].target, c.target);
        EXPECT_EQ(received[0].message.msgType, c.type);
        EXPECT_EQ(received[0].message.msgInfo, c.info);
        uint32_t word = 0;
        // Copies the first four bytes of the payload, so one check serves all four kinds without
        // naming a payload member for each. Kinds that carry no value are expected to have zero
        // there.
        std::memcpy(&word, &received[0].message.payload, sizeof(word));
        EXPECT_EQ(word, c.payload);
    }
    // They bypass the routing, so kinds it drops get through and nothing is
    // logged as unsupported.
    EXPECT_EQ(m_log.Count("unSupported msgType"), 0u);
}

TEST_F(ScheduleCtrlerTest, DirectMessageWithoutCallbackIsDroppedNotCalled)
{
    ScheduleCtrler ctrler;

    // Each direct call tests just the callback it is about to use, so the two calls log two
    // different conditions, unlike the joint check in ProcessMessage.
    ctrler.SetIPSStatus(1);
    ctrler.SetDeferProcSvrStatus(1);

    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_callback.DPSMessageCb == nullptr is true!"));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_callback.IPSMessageCb == nullptr is true!"));
}

TEST_F(ScheduleCtrlerTest, CreateStartsTheSchedulerThreadAndDeInitializeTwiceFails)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    EXPECT_EQ(CountThreads(SCHEDULER_THREAD_COMM), 1u);
    EXPECT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(ThermalMonitor::GetInstance()));

    EXPECT_EQ(ctrler->DeInitialize(), 0);
    EXPECT_EQ(CountThreads(SCHEDULER_THREAD_COMM), 0u);
    EXPECT_FALSE(testsupport::ThermalMonitorPeer::IsLoopRunning(ThermalMonitor::GetInstance()));
    EXPECT_EQ(m_log.Count("!m_initialized is true, return -1!"), 0u);

    // A second shutdown fails because the first one cleared the initialised state, and
    // ScheduleCommand is refused for the same reason. That makes two guard lines, counted before
    // the reset, whose destructor shuts down once more and logs its own failure.
    EXPECT_EQ(ctrler->DeInitialize(), -1);
    EXPECT_EQ(ctrler->ScheduleCommand(MakeTrigProc(1)), -1);
    EXPECT_EQ(m_log.Count(LOG_ERROR, "!m_initialized is true, return -1!"), 2u);
    ctrler.reset();
    EXPECT_EQ(m_log.Count(LOG_ERROR, "DeInitialize() != 0 is true!"), 1u);
}

TEST_F(ScheduleCtrlerTest, InitializeTwiceFails)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);

    EXPECT_EQ(ctrler->Initialize(), -1);

    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_msgProcessor != nullptr is true, return -1!"));
    // The failed second call neither starts another thread nor stops the one that is running.
    EXPECT_EQ(CountThreads(SCHEDULER_THREAD_COMM), 1u);
}

TEST_F(ScheduleCtrlerTest, NullCommandIsRefused)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);

    EXPECT_EQ(ctrler->ScheduleCommand(nullptr), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "command == nullptr is true, return -1!"));
}

TEST_F(ScheduleCtrlerTest, DestroyingANeverInitialisedControllerLogsBothGuards)
{
    {
        ScheduleCtrler ctrler;
    }

    EXPECT_TRUE(m_log.InOrder({"!m_initialized is true, return -1!", "DeInitialize() != 0 is true!"}));
    bool fromDestructor = false;
    // The same text could come from elsewhere, so the loop also looks at the level and at the
    // function name in the line's prefix.
    for (const auto &line : m_log.Lines()) {
        if (line.message == "DeInitialize() != 0 is true!") {
            fromDestructor = line.level == LOG_ERROR && line.prefix.find("~ScheduleCtrler()") != std::string::npos;
        }
    }
    EXPECT_TRUE(fromDestructor);
}

TEST_F(ScheduleCtrlerTest, DumpEventOfAFreshControllerListsTheFiveEmptyQueues)
{
    // The cast is unchecked and relies on Create returning a ScheduleCtrler. A null pointer stays
    // null through it and is caught on the next line.
    std::shared_ptr<ScheduleCtrler> ctrler = std::static_pointer_cast<ScheduleCtrler>(MakeCtrler());
    ASSERT_NE(ctrler, nullptr);
    m_log.Clear();

    ctrler->DumpEvent();

    const std::vector<std::string> expected = {
        "start dump JobQueueType JobQueueType::HIGHEST:", "start dump JobQueueType JobQueueType::HIGH:",
        "start dump JobQueueType JobQueueType::NORM:", "start dump JobQueueType JobQueueType::LOW:",
        "start dump JobQueueType JobQueueType::LOWEST:"};
    // The queues are dumped from HIGHEST down to LOWEST. An empty queue adds no lines of its own,
    // so the headings are all there is.
    EXPECT_EQ(m_log.Messages(LOG_WARN), expected);
}

TEST_F(ScheduleCtrlerTest, FlashStatusReachesIpsThenDps)
{
    SetFreeBlocks(50);
    FileManager *fileManager = CaptureFileManager();
    ASSERT_NE(fileManager, nullptr);
    // The file manager lives for the whole process; it starts this test at
    // the normal status, whatever an earlier test left.
    fileManager->CheckUsedFlashStatus();
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    ctrler->RegisterFlashStateCallback();

    ctrler->TriggerFlashStatusCallBack();
    SetFreeBlocks(5);
    fileManager->CheckUsedFlashStatus();

    const std::vector<Delivered> received = m_frontEnds.Received();
    // The trigger repeats the current status and the check after the drop to 5 reports the change.
    // Each of these reaches both front ends, which makes two pairs.
    ASSERT_EQ(received.size(), 4u);
    const uint32_t statuses[] = {FLASH_STATUS_NORMAL, FLASH_STATUS_NORMAL, FLASH_STATUS_LOW_SPACE,
                                 FLASH_STATUS_LOW_SPACE};
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        // Within a pair the IPS side comes first, so even positions are IPS and odd ones DPS.
        EXPECT_EQ(received[i].target, i % 2 == 0 ? FrontEnd::IPS : FrontEnd::DPS);
        EXPECT_EQ(received[i].message.msgType, QIRMsgType::FLASH_STATE);
        EXPECT_EQ(received[i].message.msgInfo, "Flash_state");
        EXPECT_EQ(received[i].message.payload.flashState.reqType, QIRReqType::CAP);
        EXPECT_EQ(received[i].message.payload.flashState.status, statuses[i]);
    }
}

TEST_F(ScheduleCtrlerTest, FlashStatusAfterTheControllerIsGoneIsDropped)
{
    SetFreeBlocks(50);
    FileManager *fileManager = CaptureFileManager();
    ASSERT_NE(fileManager, nullptr);
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    ctrler->RegisterFlashStateCallback();
    ctrler.reset();

    // The file manager outlives the controller and still holds its callable.
    fileManager->TriggerFlashStatusCallBack();

    EXPECT_TRUE(m_frontEnds.Received().empty());
    // One status goes to two front ends, so a single trigger leaves two dropped messages.
    EXPECT_EQ(m_log.Count(LOG_INFO, "scheduler is gone, drop msgType=5"), 2u);
}

TEST_F(ScheduleCtrlerTest, ThermalStatusReachesDps)
{
    ThermalMonitor &monitor = ThermalMonitor::GetInstance();
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    // The monitor lives for the whole process: a normal node makes this poll
    // start the test at the normal status. After it the loop sleeps for a
    // minute, so only this test's calls read the node below.
    WriteFile(ThermalMonitor::THERMAL_NODE_PATH, "guard thermal:[0]\n");
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::PollAndWait(monitor, GENEROUS));
    ctrler->RegisterThermalStatusCallback();

    ctrler->TriggerThermalStatusCallBack();
    WriteFile(ThermalMonitor::THERMAL_NODE_PATH, "guard thermal:[64]\n");
    // Reading the level is itself one of the three deliveries: it notices the change from normal
    // to high and reports it. The explicit triggers before and after account for the other two,
    // which gives normal, high, high.
    EXPECT_EQ(monitor.GetLatestThermalLevel(), ThermalMonitor::THERMAL_STATUS_HIGH);
    ctrler->TriggerThermalStatusCallBack();

    const std::vector<Delivered> received = m_frontEnds.Received();
    ASSERT_EQ(received.size(), 3u);
    const uint32_t statuses[] = {ThermalMonitor::THERMAL_STATUS_NORMAL, ThermalMonitor::THERMAL_STATUS_HIGH,
                                 ThermalMonitor::THERMAL_STATUS_HIGH};
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].target, FrontEnd::DPS);
        EXPECT_EQ(received[i].message.msgType, QIRMsgType::THERMAL_STATE);
        EXPECT_EQ(received[i].message.msgInfo, "Thermal_status");
        EXPECT_EQ(received[i].message.payload.thermalStatus, statuses[i]);
    }
}

TEST_F(ScheduleCtrlerTest, DroppingTheLastReferenceReturnsPromptlyWhileTheThermalLoopSleeps)
{
    ThermalMonitor &monitor = ThermalMonitor::GetInstance();
    WriteFile(ThermalMonitor::THERMAL_NODE_PATH, "guard thermal:[0]\n");
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::PollAndWait(monitor, GENEROUS));
    // Confirms that the loop is in its long normal wait. With a short period, the prompt return
    // below could be mere luck.
    ASSERT_EQ(testsupport::ThermalMonitorPeer::LoopPeriod(monitor), ThermalMonitor::NORMAL_POLL_PERIOD);

    const auto start = Clock::now();
    ctrler.reset();
    const auto elapsed = Clock::now() - start;

    // Far below the loop's one-minute sleep, so shutdown has to wake the loop and can't just wait
    // for it to finish.
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    EXPECT_FALSE(testsupport::ThermalMonitorPeer::IsLoopRunning(monitor));
    EXPECT_EQ(CountThreads(SCHEDULER_THREAD_COMM), 0u);
}

TEST_F(ScheduleCtrlerTest, ExecutionModeAndSuppressGoToTheExecutor)
{
    std::shared_ptr<IScheduleCtrler> ctrler = MakeCtrler();
    ASSERT_NE(ctrler, nullptr);

    ctrler->SetExecutionMode(EXECUTION_MODE_BALANCED);
    ctrler->Suppress(1);

    // The controller shows no result for these calls, so the log is the evidence that each value
    // arrived, in the order of the calls.
    EXPECT_TRUE(m_log.InOrder({"set execution mode=2", "Suppress level = 1"}));
}

}  // namespace
