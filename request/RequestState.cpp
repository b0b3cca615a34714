/*
 * Turns a request state into its log name by indexing a table that must follow the enumerator
 * order.
 */
#include "request/RequestState.h"

const char *ToString(RequestState state)
{
    static const char *const NAMES[] = {
        "PENDING", "PROCESSING", "COMPLETE", "ERROR", "ABORTING", "ABORTED", "PAUSING", "PAUSED", "END",
    };
    const auto index = static_cast<uint32_t>(state);
    if (index >= sizeof(NAMES) / sizeof(NAMES[0])) {
        return "UNKNOW";
    }
    return NAMES[index];
}
