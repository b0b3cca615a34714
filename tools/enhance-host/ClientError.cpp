#include "tools/enhance-host/ClientError.h"

namespace enhancehost {

std::string ClientError::Name(int32_t code)
{
    // Code 1 also stands for busy, paused and unknown reasons; a failed run
    // is by far the most common of them.
    switch (code) {
        case 0:
            return "GENERATOR_FAILED";
        case 1:
            return "PROCESS_FAILED";
        case 2:
            return "TIMEOUT";
        case 3:
            return "HIGH_THERMAL";
        case 4:
            return "NOT_FINISHED";
        case 5:
            return "ABORT";
        default:
            return "UNKNOWN";
    }
}

}  // namespace enhancehost
