/*
 * These tests check a ring of eight job slots through EnqueJob, DequeJob and DumpEvent. A job is
 * written at the tail and taken from the head, and equal indexes mean empty, so at most seven jobs
 * can wait. The index values are not read directly but inferred from the log lines, and slot
 * ownership is inferred from the use counts of the commands. The last test runs a queue from three
 * threads at once.
 */
#include "scheduler/JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/IQIRCommand.h"
#include "platform/Log.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using platform::LOG_WARN;

std::shared_ptr<QIRCommand> MakeTrigProc(uint64_t uuid)
{
    return std::make_shared<TrigProcCommand>(uuid, 0, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr);
}

class JobQueueTest : public ::testing::Test {
protected:
    // Moves head and tail to `index` through the public operations.
    void AdvanceTo(uint32_t index)
    {
        // Each pass enqueues and takes one job, moving both indexes by one and leaving the queue
        // empty. AdvanceTo(7) therefore leaves head and tail at 7, so the next job goes to the
        // last slot and the one after it wraps to 0. The ids start at 1000 to stay apart from
        // those of the tests.
        for (uint32_t i = 0; i < index; ++i) {
            ASSERT_EQ(m_queue.EnqueJob(1000 + i, MakeTrigProc(1000 + i)), 0);
            RuntimeJob job;
            ASSERT_TRUE(m_queue.DequeJob(job));
        }
        m_log.Clear();
    }

    testsupport::LogCapture m_log;
    JobQueue m_queue;
};

TEST_F(JobQueueTest, FreshQueueIsEmptyAndSilent)
{
    RuntimeJob job;
    EXPECT_FALSE(m_queue.DequeJob(job));
    m_queue.DumpEvent();
    EXPECT_TRUE(m_log.Messages().empty());
    // A failed dequeue must leave the caller's job as constructed.
    EXPECT_EQ(job.uuid, 0u);
    EXPECT_EQ(job.status, JobStatus::INVALID);
    EXPECT_EQ(job.command, nullptr);
}

TEST_F(JobQueueTest, EnqueuedJobIsTakenOnceInProcess)
{
    std::shared_ptr<QIRCommand> command = MakeTrigProc(5);
    ASSERT_EQ(m_queue.EnqueJob(5, command), 0);

    RuntimeJob job;
    ASSERT_TRUE(m_queue.DequeJob(job));
    EXPECT_EQ(job.uuid, 5u);
    EXPECT_EQ(job.status, JobStatus::IN_PROCESS);
    EXPECT_EQ(job.command, command);

    RuntimeJob again;
    EXPECT_FALSE(m_queue.DequeJob(again));
    EXPECT_EQ(m_log.Messages(LOG_INFO),
              (std::vector<std::string>{"enter EnqueJob uuID=5, execType=3, tail=0",
                                        "enter DequeJob uuID=5, status=1, execType=3, localHead=0"}));
}

TEST_F(JobQueueTest, TenRoundsLeaveHeadAndTailAtTwoAndSlotsKeepLastCommand)
{
    std::vector<std::shared_ptr<QIRCommand>> commands;
    for (uint64_t i = 0; i < 10; ++i) {
        commands.push_back(MakeTrigProc(i));
        ASSERT_EQ(m_queue.EnqueJob(i, commands.back()), 0);
        // Declared inside the loop so that its reference to the command is gone before the use
        // counts are read.
        RuntimeJob job;
        ASSERT_TRUE(m_queue.DequeJob(job));
        EXPECT_EQ(job.uuid, i);
    }
    // Slots 0 and 1 were written twice: their first commands are released,
    // every later command is still held by its slot.
    for (uint64_t i = 0; i < 10; ++i) {
        // A count of 1 is the vector's own reference, and 2 means a slot holds the command as
        // well. Ten jobs over eight slots overwrite slots 0 and 1, and 10 modulo 8 leaves both
        // indexes at 2.
        EXPECT_EQ(commands[i].use_count(), i < 2 ? 1 : 2) << "command " << i;
    }
    m_log.Clear();
    ASSERT_EQ(m_queue.EnqueJob(10, MakeTrigProc(10)), 0);
    RuntimeJob job;
    ASSERT_TRUE(m_queue.DequeJob(job));
    EXPECT_TRUE(m_log.InOrder(
        {"enter EnqueJob uuID=10, execType=3, tail=2", "enter DequeJob uuID=10, status=1, execType=3, localHead=2"}));
    // Job 10 was written to slot 2, which replaced command 2 there. Taking a job does not empty
    // its slot; only the next write releases the command.
    EXPECT_EQ(commands[2].use_count(), 1);
}

TEST_F(JobQueueTest, WrappedRangeIsTakenInOrderAndDumpOnlyReportsWrap)
{
    AdvanceTo(7);
    std::shared_ptr<QIRCommand> first = MakeTrigProc(70);
    std::shared_ptr<QIRCommand> second = MakeTrigProc(71);
    ASSERT_EQ(m_queue.EnqueJob(70, first), 0);
    ASSERT_EQ(m_queue.EnqueJob(71, second), 0);
    EXPECT_TRUE(
        m_log.InOrder({"enter EnqueJob uuID=70, execType=3, tail=7", "enter EnqueJob uuID=71, execType=3, tail=0"}));

    m_log.Clear();
    m_queue.DumpEvent();
    // Head is 7 and tail is 1 here. In a wrapped range the dump reports just this line and lists
    // neither of the two waiting jobs.
    EXPECT_EQ(m_log.Messages(), std::vector<std::string>{"m_head > m_tail"});
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_head > m_tail"));

    m_log.Clear();
    RuntimeJob job;
    ASSERT_TRUE(m_queue.DequeJob(job));
    EXPECT_EQ(job.command, first);
    ASSERT_TRUE(m_queue.DequeJob(job));
    EXPECT_EQ(job.command, second);
    EXPECT_FALSE(m_queue.DequeJob(job));
    // Each dequeue takes the slot at the head: 7, then 0.
    EXPECT_EQ(m_log.Messages(LOG_INFO),
              (std::vector<std::string>{"enter DequeJob uuID=70, status=1, execType=3, localHead=7",
                                        "enter DequeJob uuID=71, status=1, execType=3, localHead=0"}));
}

TEST_F(JobQueueTest, DumpListsPendingJobs)
{
    ASSERT_EQ(m_queue.EnqueJob(1, MakeTrigProc(1)), 0);
    ASSERT_EQ(m_queue.EnqueJob(2, std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, 2)), 0);
    m_log.Clear();
    m_queue.DumpEvent();
    EXPECT_EQ(
        m_log.Messages(LOG_WARN),
        (std::vector<std::string>{
            "uuID:1, status:JobStatus::READY, execType:ExecuteType::TRIG_PROC, scheduleType:SchedulerType::ASYNC",
            "uuID:2, status:JobStatus::READY, execType:ExecuteType::INVALID, scheduleType:SchedulerType::ASYNC"}));
}

// With head == tail meaning empty, an eighth pending job would make the ring
// read as empty and silently lose the seven before it.
TEST_F(JobQueueTest, EighthPendingJobIsRefusedAndNoneIsLost)
{
    // Start 0 fills slots 0 to 6 without wrapping and leaves the tail at 7. Start 5 wraps during
    // the fill and leaves it at (5 + 7) % 8 = 4. The refusal has to work in both layouts.
    for (uint32_t start : {0u, 5u}) {
        SCOPED_TRACE(start);
        JobQueue queue;
        for (uint32_t i = 0; i < start; ++i) {
            ASSERT_EQ(queue.EnqueJob(i, MakeTrigProc(i)), 0);
            RuntimeJob job;
            ASSERT_TRUE(queue.DequeJob(job));
        }
        for (uint64_t uuid = 1; uuid <= JobQueue::MAX_PENDING_JOBS; ++uuid) {
            ASSERT_EQ(queue.EnqueJob(uuid, MakeTrigProc(uuid)), 0);
        }
        std::shared_ptr<QIRCommand> eighth = MakeTrigProc(8);
        m_log.Clear();
        EXPECT_EQ(queue.EnqueJob(8, eighth), -1);
        uint32_t tail = (start + JobQueue::MAX_PENDING_JOBS) % JobQueue::JOB_QUEUE_SIZE;
        EXPECT_EQ(m_log.Messages(LOG_ERROR),
                  std::vector<std::string>{"job queue full, refuse uuID=8, execType=3, head=" + std::to_string(start) +
                                           ", tail=" + std::to_string(tail)});
        EXPECT_TRUE(m_log.Messages(LOG_INFO).empty());

        RuntimeJob job;
        for (uint64_t uuid = 1; uuid <= JobQueue::MAX_PENDING_JOBS; ++uuid) {
            ASSERT_TRUE(queue.DequeJob(job));
            EXPECT_EQ(job.uuid, uuid);
        }
        EXPECT_FALSE(queue.DequeJob(job));
        // Room again once a job has been taken.
        EXPECT_EQ(queue.EnqueJob(9, MakeTrigProc(9)), 0);
    }
}

TEST_F(JobQueueTest, NullCommandIsRefused)
{
    EXPECT_EQ(m_queue.EnqueJob(3, nullptr), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "command == nullptr is true, return QIRCResultFail!"));
    RuntimeJob job;
    EXPECT_FALSE(m_queue.DequeJob(job));
}

// The queue locks itself, so producers and a consumer on other threads see
// every job exactly once.
TEST(JobQueueThreadsTest, ProducersAndConsumerSeeEveryJobOnce)
{
    // The threshold is process-wide, so it is saved here and restored after the joins. Raising it
    // keeps the refusals of a busy full queue from flooding the log.
    platform::LogLevel saved = platform::Log::Threshold();
    platform::Log::SetThreshold(platform::LOG_FATAL);
    constexpr uint64_t PER_PRODUCER = 500;
    JobQueue queue;
    std::atomic<bool> timedOut{false};
    // One deadline serves the producers and the consumer, so a lost job ends in a failed count
    // instead of a test that never returns.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto produce = [&](uint64_t base) {
        for (uint64_t i = 0; i < PER_PRODUCER; ++i) {
            // With room for only seven jobs, refusals are normal in this test. The producer
            // retries the same id until it is accepted, so no id is skipped.
            while (queue.EnqueJob(base + i, MakeTrigProc(base + i)) != 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    return;
                }
                std::this_thread::yield();
            }
        }
    };
    // The producers use the ranges 0 to 499 and 100000 to 100499. They do not overlap, so a failed
    // insert into `seen` can only mean a job that was delivered twice.
    std::thread first(produce, 0);
    std::thread second(produce, 100000);
    std::set<uint64_t> seen;
    RuntimeJob job;
    while (seen.size() < 2 * PER_PRODUCER && !timedOut && std::chrono::steady_clock::now() < deadline) {
        if (queue.DequeJob(job)) {
            EXPECT_TRUE(seen.insert(job.uuid).second) << job.uuid;
        } else {
            std::this_thread::yield();
        }
    }
    first.join();
    second.join();
    platform::Log::SetThreshold(saved);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(seen.size(), 2 * PER_PRODUCER);
    EXPECT_FALSE(queue.DequeJob(job));
}

}  // namespace
