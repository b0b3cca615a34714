/*
 * Turns the debug parameter for the stage size limit from GiB into bytes and caches the result, so
 * later calls return it without reading the parameter again.
 */
#include "stage/StagePaths.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/Log.h"
#include "platform/ParameterReader.h"

namespace {

constexpr unsigned GIB_SHIFT = 30;

std::atomic<uint64_t> g_debugMaxSize{0};
std::once_flag g_debugMaxSizeOnce;

uint64_t ReadDebugMaxSize()
{
    std::string value;
    if (!platform::ParameterReader::GetText(DEBUG_MAX_SIZE_KEY, value)) {
        return 0;
    }
    return ParseDebugMaxSize(value.c_str());
}

}  // namespace

uint64_t ParseDebugMaxSize(const char *text)
{
    int64_t gib = 0;
    if (!platform::ParameterReader::ParseInt(text, 0, INT64_MAX, gib)) {
        return 0;
    }
    // A count that does not fit 64 bits once scaled must not wrap into a
    // small, wrong limit.
    if (static_cast<uint64_t>(gib) > (UINT64_MAX >> GIB_SHIFT)) {
        IPS_LOGW("%{public}s=%{public}s is too large, ignored", DEBUG_MAX_SIZE_KEY, text);
        return 0;
    }
    // A text of 4 gives 4294967296 bytes; 17179869183 is the largest count that gets this far.
    return static_cast<uint64_t>(gib) << GIB_SHIFT;
}

uint64_t DEBUG_MAX_SIZE()
{
    std::call_once(g_debugMaxSizeOnce, [] { g_debugMaxSize.store(ReadDebugMaxSize()); });
    return g_debugMaxSize.load();
}

void ReloadDebugMaxSize()
{
    // Uses up the once flag, so that a first DEBUG_MAX_SIZE call after this does not read the
    // parameter again.
    std::call_once(g_debugMaxSizeOnce, [] {});
    g_debugMaxSize.store(ReadDebugMaxSize());
}
