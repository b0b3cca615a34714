/*
 * Compares the texts made from scheduler enums and mode numbers with fixed strings, for known
 * values and for values without a text. The fallback differs: scheduler type, execute type and job
 * status give an INVALID text, while execution mode and queue type give the name of a real value.
 */
#include <gtest/gtest.h>

#include "common/SchedulerUtil.h"

namespace {

TEST(SchedulerUtilTest, TextsAndFallbacks)
{
    EXPECT_EQ(SchedulerUtil::SchedulerType2Str(QIRSchedulerType::SYNC), "SchedulerType::SYNC");
    EXPECT_EQ(SchedulerUtil::SchedulerType2Str(QIRSchedulerType::ASYNC), "SchedulerType::ASYNC");
    EXPECT_EQ(SchedulerUtil::SchedulerType2Str(static_cast<QIRSchedulerType>(9)), "SchedulerType::INVALID");

    EXPECT_EQ(SchedulerUtil::ExecuteType2Str(QIRExecuteType::TRIG_PROC), "ExecuteType::TRIG_PROC");
    EXPECT_EQ(SchedulerUtil::ExecuteType2Str(QIRExecuteType::GET_UUID), "ExecuteType::GET_UUID");
    EXPECT_EQ(SchedulerUtil::ExecuteType2Str(QIRExecuteType::SUBMIT_REQUEST), "ExecuteType::SUBMIT_REQUEST");
    EXPECT_EQ(SchedulerUtil::ExecuteType2Str(QIRExecuteType::ABORT), "ExecuteType::ABORT");
    // Only values 0 to 4 have a text of their own.
    EXPECT_EQ(SchedulerUtil::ExecuteType2Str(QIRExecuteType::REMOVE_REQUEST), "ExecuteType::INVALID");
    // INIT_IPS is a real command, so INVALID in a log does not prove that the value was bad.
    EXPECT_EQ(SchedulerUtil::ExecuteType2Str(QIRExecuteType::INIT_IPS), "ExecuteType::INVALID");

    EXPECT_EQ(SchedulerUtil::ExecutionMode2Str(0), "HIGH_PERFORMANCE");
    // Mode 7 has no text of its own and reads just like mode 0.
    EXPECT_EQ(SchedulerUtil::ExecutionMode2Str(7), "HIGH_PERFORMANCE");
    EXPECT_EQ(SchedulerUtil::ExecutionMode2Str(2), "BALANCED");
    EXPECT_EQ(SchedulerUtil::ExecutionMode2Str(3), "LOW_POWER");

    EXPECT_EQ(SchedulerUtil::JobStatus2Str(JobStatus::IN_PROCESS), "JobStatus::IN_PROCESS");
    EXPECT_EQ(SchedulerUtil::JobStatus2Str(JobStatus::DONE), "JobStatus::DONE");
    EXPECT_EQ(SchedulerUtil::JobStatus2Str(static_cast<JobStatus>(6)), "JobStatus::INVALID");

    EXPECT_EQ(SchedulerUtil::JobQueueType2Str(JobQueueType::LOWEST), "JobQueueType::LOWEST");
    // An unknown queue cannot be told from a HIGHEST one by this text.
    EXPECT_EQ(SchedulerUtil::JobQueueType2Str(static_cast<JobQueueType>(9)), "JobQueueType::HIGHEST");
}

}  // namespace
