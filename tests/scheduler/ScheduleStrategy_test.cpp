// The strategies are reached only through the factory and the manager here,
// never by class, so these tests also show that their self-registrations
// survive linking.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "scheduler/IScheduleStrategy.h"
#include "scheduler/IScheduleStrategyMgr.h"
#include "scheduler/JobQueue.h"
#include "scheduler/ScheduleStrategyMgr.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::LOG_ERROR;

// Ordered from highest class to lowest, so an index doubles as a priority rank: ALL_CLASSES[0] is
// HIGHEST and ALL_CLASSES[4] is LOWEST. The drain test counts on this order when it derives uuids
// from indexes.
constexpr JobQueueType ALL_CLASSES[] = {JobQueueType::HIGHEST, JobQueueType::HIGH, JobQueueType::NORM,
                                        JobQueueType::LOW, JobQueueType::LOWEST};

// Exists only to be offered to the factory under a name that is already taken. It claims TRIG_PROC
// and returns no jobs, so if it ever displaced the real strategy, the trigger tests would see
// empty results.
class ImpostorStrategy : public IScheduleStrategy {
public:
    explicit ImpostorStrategy(const std::string &name) : IScheduleStrategy(QIRExecuteType::TRIG_PROC, name) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    std::vector<ExecuteCmdInfo> DecideAndDequeJob(const std::shared_ptr<QIRCommand> &, const JobQueueMap &) override
    {
        return {};
    }
};

// The class defaults to HIGHEST for tests in which priority plays no part; the ordering tests pass
// it explicitly.
std::shared_ptr<TrigProcCommand> MakeTrigProc(uint64_t uuid, JobQueueType queueType = JobQueueType::HIGHEST)
{
    return std::make_shared<TrigProcCommand>(uuid, 0, queueType, QIRReqType::CAP, nullptr);
}

// GoogleTest builds a new fixture for each test, so queues, manager and captured log start fresh.
// The strategy factory is a singleton and is shared by all tests in the process.
class ScheduleStrategyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (JobQueueType type : ALL_CLASSES) {
            // Each class gets its queue before the manager is created from the map. Tests later
            // enqueue through m_queues and expect the manager to take those same jobs, so both
            // sides must keep using these queue objects.
            m_queues[type] = std::make_shared<JobQueue>();
        }
        m_mgr.reset(IScheduleStrategyMgr::Create(m_queues));
        ASSERT_NE(m_mgr, nullptr);
        // Drops whatever setup logged, because several tests compare the complete list of messages
        // rather than look for one.
        m_log.Clear();
    }

    // This check consumes what it finds: it tests a queue by dequeuing, and stops at the first job
    // it gets. Call it last, since a false result has already removed one job.
    bool AllQueuesEmpty()
    {
        for (auto &entry : m_queues) {
            RuntimeJob job;
            if (entry.second->DequeJob(job)) {
                return false;
            }
        }
        return true;
    }

    // Pairs Create with Destroy, so the manager is released through its own interface and not by a
    // plain delete.
    struct MgrDeleter {
        void operator()(IScheduleStrategyMgr *mgr) const { IScheduleStrategyMgr::Destroy(mgr); }
    };

    // Members are destroyed in reverse order: the manager goes first, while the fixture's queues
    // and the log capture still exist. Keep m_mgr last.
    testsupport::LogCapture m_log;
    JobQueueMap m_queues;
    std::unique_ptr<IScheduleStrategyMgr, MgrDeleter> m_mgr;
};

TEST_F(ScheduleStrategyTest, FactoryRefusesDuplicateAndCreatesInNameOrder)
{
    auto &factory = GenericFactory<IScheduleStrategy>::GetInstance();
    EXPECT_EQ(factory.RegisterCreateFunc<ImpostorStrategy>("TrigProcStrategy"), -1);

    std::vector<std::string> names;
    std::vector<QIRExecuteType> types;
    for (auto &strategy : factory.CreateAll()) {
        ASSERT_NE(strategy, nullptr);
        // The failed cast proves that the refused registration did not replace the creator already
        // stored under that name.
        EXPECT_EQ(std::dynamic_pointer_cast<ImpostorStrategy>(strategy), nullptr) << strategy->m_name;
        names.push_back(strategy->m_name);
        types.push_back(strategy->m_executeType);
    }
    // The order is alphabetical: the two removal names first differ after "Remove", where "A"
    // sorts before "R".
    EXPECT_EQ(names,
              (std::vector<std::string>{"RemoveAllRequestsStrategy", "RemoveRequestStrategy", "TrigProcStrategy"}));
    EXPECT_EQ(types, (std::vector<QIRExecuteType>{QIRExecuteType::REMOVE_ALL_REQUESTS, QIRExecuteType::REMOVE_REQUEST,
                                                  QIRExecuteType::TRIG_PROC}));
}

TEST_F(ScheduleStrategyTest, ManagerHoldsOneStrategyPerServedType)
{
    // SelectStrategy is called on the concrete manager. The cast has no runtime check and holds
    // only while Create returns a ScheduleStrategyMgr.
    auto *mgr = static_cast<ScheduleStrategyMgr *>(m_mgr.get());
    struct Case {
        QIRExecuteType type;
        const char *name;
    };
    const Case cases[] = {{QIRExecuteType::TRIG_PROC, "TrigProcStrategy"},
                          {QIRExecuteType::REMOVE_REQUEST, "RemoveRequestStrategy"},
                          {QIRExecuteType::REMOVE_ALL_REQUESTS, "RemoveAllRequestsStrategy"},
                          {QIRExecuteType::ABORT, nullptr},
                          {QIRExecuteType::SUBMIT_REQUEST, nullptr}};
    for (const Case &c : cases) {
        std::shared_ptr<IScheduleStrategy> strategy = mgr->SelectStrategy(c.type);
        if (c.name == nullptr) {
            EXPECT_EQ(strategy, nullptr);
            // The log is not cleared between cases, but each message ends in its own type number,
            // so one unserved type cannot satisfy the check for another.
            EXPECT_TRUE(
                m_log.Has(LOG_ERROR, "fail to select strategy " + std::to_string(static_cast<uint32_t>(c.type))));
        } else {
            ASSERT_NE(strategy, nullptr);
            EXPECT_EQ(strategy->m_name, c.name);
        }
    }
}

TEST_F(ScheduleStrategyTest, AbortCommandFindsNoStrategy)
{
    EXPECT_TRUE(m_mgr->DecideReadyJobs(std::make_shared<AbortCommand>(1)).empty());
    // The whole list is compared, so both the failed selection and the manager's own error must
    // appear, once each and in this order.
    EXPECT_EQ(m_log.Messages(LOG_ERROR), (std::vector<std::string>{"fail to select strategy 4", "error strategy."}));
}

TEST_F(ScheduleStrategyTest, TriggerCommandIsQueuedAndTakenAtOnce)
{
    std::shared_ptr<TrigProcCommand> command = MakeTrigProc(42);
    std::vector<ExecuteCmdInfo> infos = m_mgr->DecideReadyJobs(command);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].uuid, 42u);
    EXPECT_FALSE(infos[0].waitFlag);
    EXPECT_EQ(infos[0].command, command);
    EXPECT_TRUE(m_log.InOrder(
        {"enter EnqueJob uuID=42, execType=3, tail=0", "enter DequeJob uuID=42, status=1, execType=3, localHead=0"}));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "exit Decide AndDequeJob execType=3"));
    EXPECT_TRUE(AllQueuesEmpty());
}

// A job already waiting is taken before the new command when its class is
// higher or equal (older first within a class); a higher class always wins.
TEST_F(ScheduleStrategyTest, PendingJobsAreTakenByClassThenAge)
{
    struct Case {
        JobQueueType waiting;
        JobQueueType incoming;
        // The uuid the first pass should return: 1 is the waiting job, 2 the incoming command.
        uint64_t expected;
    };
    const Case cases[] = {{JobQueueType::HIGHEST, JobQueueType::HIGHEST, 1},
                          {JobQueueType::HIGH, JobQueueType::LOW, 1},
                          {JobQueueType::NORM, JobQueueType::NORM, 1},
                          {JobQueueType::NORM, JobQueueType::HIGHEST, 2},
                          {JobQueueType::LOWEST, JobQueueType::LOW, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.waiting) * 10 + static_cast<uint32_t>(c.incoming));
        std::shared_ptr<TrigProcCommand> waiting = MakeTrigProc(1, c.waiting);
        // Enqueued directly, because handing the command to the manager would take it in the same
        // pass.
        ASSERT_EQ(m_queues[c.waiting]->EnqueJob(1, waiting), 0);
        std::shared_ptr<TrigProcCommand> incoming = MakeTrigProc(2, c.incoming);

        std::vector<ExecuteCmdInfo> first = m_mgr->DecideReadyJobs(incoming);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].uuid, c.expected);
        EXPECT_EQ(first[0].command, c.expected == 1 ? std::static_pointer_cast<QIRCommand>(waiting) : incoming);

        // The other job stays pending and comes out of the next pass, which
        // also queues and takes a fresh lowest-class command after it.
        std::vector<ExecuteCmdInfo> second = m_mgr->DecideReadyJobs(MakeTrigProc(3, JobQueueType::LOWEST));
        ASSERT_EQ(second.size(), 1u);
        // For LOWEST waiting and LOW incoming, the first pass takes 2. The second then finds 1 and
        // 3 both in LOWEST and takes 1 as the older, leaving 3 for the third pass.
        EXPECT_EQ(second[0].uuid, c.expected == 1 ? 2u : 1u);
        std::vector<ExecuteCmdInfo> third = m_mgr->DecideReadyJobs(MakeTrigProc(4, JobQueueType::LOWEST));
        ASSERT_EQ(third.size(), 1u);
        EXPECT_EQ(third[0].uuid, 3u);
        RuntimeJob job;
        // Each trigger pass adds one job and takes one, so passes alone never empty the queues.
        // The last job is removed by hand, since the next case reuses them.
        ASSERT_TRUE(m_queues[JobQueueType::LOWEST]->DequeJob(job));
        EXPECT_EQ(job.uuid, 4u);
        EXPECT_TRUE(AllQueuesEmpty());
    }
}

// One job waits in each class, written lowest class first; every pass takes
// the job of the highest class still waiting, so they come out in class
// order whatever their age. Each pass also queues a lowest-class command,
// which comes out after them, oldest first.
TEST_F(ScheduleStrategyTest, OneJobInEachClassIsDrainedInPriorityOrder)
{
    constexpr uint64_t FIRST_UUID = 10;
    // Uuid 14 goes into LOWEST first and 10 into HIGHEST last, so draining by age would give the
    // reverse of the expected order. The index is signed so that the loop can end below zero.
    for (int i = 4; i >= 0; --i) {
        const uint64_t uuid = FIRST_UUID + static_cast<uint64_t>(i);
        ASSERT_EQ(m_queues[ALL_CLASSES[i]]->EnqueJob(uuid, MakeTrigProc(uuid, ALL_CLASSES[i])), 0);
    }
    std::vector<uint64_t> taken;
    for (uint64_t pass = 0; pass < 10; ++pass) {
        std::vector<ExecuteCmdInfo> infos = m_mgr->DecideReadyJobs(MakeTrigProc(100 + pass, JobQueueType::LOWEST));
        ASSERT_EQ(infos.size(), 1u);
        taken.push_back(infos[0].uuid);
    }
    // Uuid 14 precedes 100 although both sit in LOWEST, because it was queued before the first
    // pass.
    EXPECT_EQ(taken, (std::vector<uint64_t>{10, 11, 12, 13, 14, 100, 101, 102, 103, 104}));
    RuntimeJob job;
    // Five initial jobs plus ten commands, less ten taken, leave 105 to 109.
    for (uint64_t uuid = 105; uuid < 110; ++uuid) {
        ASSERT_TRUE(m_queues[JobQueueType::LOWEST]->DequeJob(job));
        EXPECT_EQ(job.uuid, uuid);
    }
    EXPECT_TRUE(AllQueuesEmpty());
}

TEST_F(ScheduleStrategyTest, RemovalsPassAheadOfQueuedJobs)
{
    // The waiting job has the highest class, so a removal that went through the queues would
    // return uuid 1 instead of its own.
    ASSERT_EQ(m_queues[JobQueueType::HIGHEST]->EnqueJob(1, MakeTrigProc(1)), 0);

    auto remove = std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, 77);
    std::vector<ExecuteCmdInfo> infos = m_mgr->DecideReadyJobs(remove);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].uuid, 77u);
    EXPECT_FALSE(infos[0].waitFlag);
    EXPECT_EQ(infos[0].command, remove);

    auto removeAll = std::make_shared<RemoveAllRequestsCommand>(QIRReqType::CAP);
    infos = m_mgr->DecideReadyJobs(removeAll);
    ASSERT_EQ(infos.size(), 1u);
    // The largest 64-bit value, 2^64 - 1; the command was built without a uuid of its own.
    EXPECT_EQ(infos[0].uuid, 18446744073709551615ull);
    EXPECT_FALSE(infos[0].waitFlag);
    EXPECT_EQ(infos[0].command, removeAll);

    // The queued job was left alone.
    RuntimeJob job;
    ASSERT_TRUE(m_queues[JobQueueType::HIGHEST]->DequeJob(job));
    EXPECT_EQ(job.uuid, 1u);
}

// A command whose execute type selects a strategy but whose scheduler type
// does not match is refused by that strategy.
TEST_F(ScheduleStrategyTest, StrategiesRefuseMismatchedPairs)
{
    struct Case {
        std::shared_ptr<QIRCommand> command;
        std::string line;
    };
    std::vector<Case> cases;
    cases.push_back({MakeTrigProc(5), "command == nullptr is true, return {}!"});
    cases.push_back(
        {std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, 6), "cmd type is not RemoveRequest Command!"});
    cases.push_back({std::make_shared<RemoveAllRequestsCommand>(QIRReqType::CAP),
                     "cmd type is not RemoveAllRequestsCommand Command(1, 10)"});
    for (Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Only the scheduler type is overwritten after construction. The execute type stays
        // intact, so the manager still selects the strategy and the refusal comes from there.
        c.command->m_schedulerType = QIRSchedulerType::SYNC;
        m_log.Clear();
        EXPECT_TRUE(m_mgr->DecideReadyJobs(c.command).empty());
        // Exactly one message is allowed, which also rules out the manager's selection errors.
        EXPECT_EQ(m_log.Messages(LOG_ERROR), std::vector<std::string>{c.line});
    }
    // The refused trigger command must not have been queued before its type was checked.
    EXPECT_TRUE(AllQueuesEmpty());
}

TEST_F(ScheduleStrategyTest, DestroyOfNullIsHarmless)
{
    IScheduleStrategyMgr::Destroy(nullptr);
    // The fixture's own manager is still alive here, so its teardown cannot add messages to this
    // check.
    EXPECT_TRUE(m_log.Messages().empty());
}

}  // namespace
