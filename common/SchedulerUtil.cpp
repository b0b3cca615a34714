/*
 * Gives the scheduler's enumerations and execution modes a readable text for logging. Each public
 * function passes its value and its own table to Lookup, which returns a copy of the text. The
 * tables are filled during static initialization and never changed afterwards, so threads can read
 * them together without a lock, but a static initializer in another source file must not count on
 * them being ready.
 */
#include "common/SchedulerUtil.h"

#include <map>

namespace {

// K is deduced from both the table and the key, so the two types must match exactly.
template <class K>
std::string Lookup(const std::map<K, std::string> &table, K key)
{
    auto it = table.find(key);
    // A key that is not in the table gets the text of the table's lowest key, as std::map keeps
    // its keys sorted: a JobStatus of 9 gives "JobStatus::INVALID". Every table must therefore
    // have at least one entry, since begin() is dereferenced.
    return it != table.end() ? it->second : table.begin()->second;
}

// The tables are never destroyed: log lines of every thread read them until
// the process ends.
const std::map<QIRSchedulerType, std::string> &SCHEDULER_TYPE_TEXT = *new const std::map<QIRSchedulerType, std::string>{
    {QIRSchedulerType::INVALID, "SchedulerType::INVALID"},
    {QIRSchedulerType::SYNC, "SchedulerType::SYNC"},
    {QIRSchedulerType::ASYNC, "SchedulerType::ASYNC"},
};

const std::map<QIRExecuteType, std::string> &EXECUTE_TYPE_TEXT = *new const std::map<QIRExecuteType, std::string>{
    {QIRExecuteType::INVALID, "ExecuteType::INVALID"},
    {QIRExecuteType::GET_UUID, "ExecuteType::GET_UUID"},
    {QIRExecuteType::SUBMIT_REQUEST, "ExecuteType::SUBMIT_REQUEST"},
    {QIRExecuteType::TRIG_PROC, "ExecuteType::TRIG_PROC"},
    {QIRExecuteType::ABORT, "ExecuteType::ABORT"},
};

// Keyed by uint32_t because the modes are plain constants, not an enumeration.
const std::map<uint32_t, std::string> &EXECUTION_MODE_TEXT = *new const std::map<uint32_t, std::string>{
    {EXECUTION_MODE_HIGH_PERFORMANCE, "HIGH_PERFORMANCE"},
    {EXECUTION_MODE_BALANCED, "BALANCED"},
    {EXECUTION_MODE_LOW_POWER, "LOW_POWER"},
};

// INVALID is 0, the lowest key, which makes it the text for an unknown status however the entries
// are listed here.
const std::map<JobStatus, std::string> &JOB_STATUS_TEXT = *new const std::map<JobStatus, std::string>{
    {JobStatus::INVALID, "JobStatus::INVALID"},       {JobStatus::READY, "JobStatus::READY"},
    {JobStatus::IN_PROCESS, "JobStatus::IN_PROCESS"}, {JobStatus::STOPPED, "JobStatus::STOPPED"},
    {JobStatus::PAUSED, "JobStatus::PAUSED"},         {JobStatus::DONE, "JobStatus::DONE"},
};

const std::map<JobQueueType, std::string> &JOB_QUEUE_TYPE_TEXT = *new const std::map<JobQueueType, std::string>{
    {JobQueueType::HIGHEST, "JobQueueType::HIGHEST"}, {JobQueueType::HIGH, "JobQueueType::HIGH"},
    {JobQueueType::NORM, "JobQueueType::NORM"},       {JobQueueType::LOW, "JobQueueType::LOW"},
    {JobQueueType::LOWEST, "JobQueueType::LOWEST"},
};

}  // namespace

std::string SchedulerUtil::SchedulerType2Str(QIRSchedulerType type)
{
    return Lookup(SCHEDULER_TYPE_TEXT, type);
}

std::string SchedulerUtil::ExecuteType2Str(QIRExecuteType type)
{
    return Lookup(EXECUTE_TYPE_TEXT, type);
}

std::string SchedulerUtil::ExecutionMode2Str(uint32_t mode)
{
    return Lookup(EXECUTION_MODE_TEXT, mode);
}

std::string SchedulerUtil::JobStatus2Str(JobStatus status)
{
    return Lookup(JOB_STATUS_TEXT, status);
}

std::string SchedulerUtil::JobQueueType2Str(JobQueueType type)
{
    return Lookup(JOB_QUEUE_TYPE_TEXT, type);
}
