#pragma once

#include <cstdint>
#include <memory>

#include "common/IQIRCommand.h"

// One unit of work handed by the scheduler to the executor.
struct ExecuteCmdInfo {
    uint64_t uuid = INVALID_JOB_UUID;  // request id of a dequeued job
    bool waitFlag = false;             // set only by the synchronous path
    std::shared_ptr<QIRCommand> command;
};

// One slot of a job queue, and the record a dequeue fills.
struct RuntimeJob {
    uint64_t uuid = 0;
    JobStatus status = JobStatus::INVALID;
    std::shared_ptr<QIRCommand> command;
};
