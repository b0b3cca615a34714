#pragma once

// The enumerations every subsystem speaks in. All are 32-bit unsigned. The
// request type is part of the host's interface and lives with it.

#include <cstdint>

#include "image_enhance/QIRReqType.h"

// How a command is scheduled.
enum class QIRSchedulerType : uint32_t {
    INVALID = 0,
    SYNC = 1,
    ASYNC = 2,
};

// Which handler runs a command. 7 and 8 are unused.
enum class QIRExecuteType : uint32_t {
    INVALID = 0,
    GET_UUID = 1,
    SUBMIT_REQUEST = 2,
    TRIG_PROC = 3,
    ABORT = 4,
    INIT_IPS = 5,
    GET_PENDING_REQUESTS = 6,
    REMOVE_REQUEST = 9,
    REMOVE_ALL_REQUESTS = 10,
    GET_RAW_DATA = 11,
    REMOVE_CLOUD_IMAGE = 12,
    CLOUD_REQUEST_DONE = 13,
    PAUSE = 14,
};

// Priority class of a job queue; a lower value is served first.
enum class JobQueueType : uint32_t {
    HIGHEST = 0,
    HIGH = 1,
    NORM = 2,
    LOW = 3,
    LOWEST = 4,
};

// State of one job-queue slot.
enum class JobStatus : uint32_t {
    INVALID = 0,
    READY = 1,
    IN_PROCESS = 2,
    STOPPED = 3,
    PAUSED = 4,
    DONE = 5,
};

// Reason carried by error messages and by the request state machine.
enum class ErrorCode : uint32_t {
    NONE = 0,
    TIMEOUT = 1,
    PROCESS_FAILED = 2,
    IPS_BUSY = 3,
    HIGH_THERMAL = 4,
    ABORT = 5,
    PAUSE = 6,
    NOT_FINISHED = 7,
    GENERATOR_FAILED = 8,
};

// Execution modes handed to the executor and to performance control.
constexpr uint32_t EXECUTION_MODE_HIGH_PERFORMANCE = 1;
constexpr uint32_t EXECUTION_MODE_BALANCED = 2;
constexpr uint32_t EXECUTION_MODE_LOW_POWER = 3;

// Results of the system's operations.
constexpr int32_t QIRCResultSuccess = 0;
constexpr int32_t QIRCResultFail = -1;

// ExecuteCmdInfo::uuid of work that is not a queued job.
constexpr uint64_t INVALID_JOB_UUID = UINT64_MAX;
