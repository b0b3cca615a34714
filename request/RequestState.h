#pragma once

// Where one request stands in its life; shared by the front ends, the
// handlers and the result handler through the request's state controller.

#include <cstdint>

enum class RequestState : uint32_t {
    PENDING = 0,     // created, not started
    PROCESSING = 1,  // the pipeline runs for it
    COMPLETE = 2,    // the result message was sent
    ERROR = 3,       // failed; the error message is still owed
    ABORTING = 4,    // abort requested while processing; the abort error was sent
    ABORTED = 5,     // aborted before it started; the abort error was sent
    PAUSING = 6,     // pause requested while processing
    PAUSED = 7,      // paused before it started
    END = 8,         // final; nothing more is sent
};

// The state's name as the log lines print it; "UNKNOW" for values past END.
const char *ToString(RequestState state);
