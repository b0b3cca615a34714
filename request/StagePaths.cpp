/*
 * Reads a size limit, given in GiB, from a system parameter and caches it in bytes. The first
 * DEBUG_MAX_SIZE call reads it once; ReloadDebugMaxSize replaces the cached value. Missing or
 * unusable text gives 0.
 */
#include "request/StagePaths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/Log.h"
#include "platform/Parameter.h"

namespace {

constexpr uint32_t PARAM_BUFFER_SIZE = 92;
constexpr unsigned GIB_SHIFT = 30;

std::atomic<uint64_t> g_debugMaxSize{0};
std::once_flag g_debugMaxSizeOnce;

uint64_t ReadDebugMaxSize()
{
    char value[PARAM_BUFFER_SIZE] = {0};
    if (GetParameter(DEBUG_MAX_SIZE_KEY, "", value, PARAM_BUFFER_SIZE) <= 0) {
        return 0;
    }
    return ParseDebugMaxSize(value);
}

}  // namespace

uint64_t ParseDebugMaxSize(const char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts prefixes, so "0x10" means 16 GiB; text after the number is ignored, so "4x"
    // gives 4 << 30 = 4294967296 bytes.
    unsigned long long gib = std::strtoull(text, &end, 0);
    if (end == text || errno == ERANGE) {
        return 0;
    }
    // A count that does not fit 64 bits once scaled must not wrap into a
    // small, wrong limit.
    if (gib > (UINT64_MAX >> GIB_SHIFT)) {
        IPS_LOGW("%{public}s=%{public}s is too large, ignored", DEBUG_MAX_SIZE_KEY, text);
        return 0;
    }
    return static_cast<uint64_t>(gib) << GIB_SHIFT;
}

uint64_t DEBUG_MAX_SIZE()
{
    std::call_once(g_debugMaxSizeOnce, [] { g_debugMaxSize.store(ReadDebugMaxSize()); });
    return g_debugMaxSize.load();
}

void ReloadDebugMaxSize()
{
    // Uses up the once flag, so that a later first DEBUG_MAX_SIZE call does not read the parameter
    // again.
    std::call_once(g_debugMaxSizeOnce, [] {});
    g_debugMaxSize.store(ReadDebugMaxSize());
}
