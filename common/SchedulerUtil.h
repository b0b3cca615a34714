#pragma once

#include <cstdint>
#include <string>

#include "common/QIRDefines.h"

// Log texts of the scheduler's enumerations. An unknown value gets the text
// of its table's first entry.
class SchedulerUtil {
public:
    static std::string SchedulerType2Str(QIRSchedulerType type);
    static std::string ExecuteType2Str(QIRExecuteType type);
    static std::string ExecutionMode2Str(uint32_t mode);
    static std::string JobStatus2Str(JobStatus status);
    static std::string JobQueueType2Str(JobQueueType type);
};
