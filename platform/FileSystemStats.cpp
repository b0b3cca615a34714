#include "platform/FileSystemStats.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/Mutex.h"

namespace platform {

namespace {

struct OverrideState {
    Mutex mutex;
    FileSystemStatsProvider::QueryFunc func GUARDED_BY(mutex);
};

OverrideState &State()
{
    static OverrideState *state = new OverrideState();  // never destroyed: queried by threads that outlive main
    return *state;
}

}  // namespace

int32_t FileSystemStatsProvider::Query(const std::string &devicePath, FileSystemStats &stats)
{
    QueryFunc func;
    {
        OverrideState &state = State();
        MutexLock lock(state.mutex);
        func = state.func;
    }
    if (func) {
        return func(devicePath, stats);
    }

    struct statfs fs;
    std::memset(&fs, 0, sizeof(fs));
    std::string resolved = DeviceRoot::Resolve(devicePath);
    if (statfs(resolved.c_str(), &fs) != 0) {
        int err = errno;
        IPS_LOGE("statfs %{public}s failed, errno %{public}d", devicePath.c_str(), err);
        return -1;
    }
    stats.blockSize = static_cast<uint64_t>(fs.f_bsize);
    stats.blockCount = static_cast<uint64_t>(fs.f_blocks);
    stats.blocksAvailable = static_cast<uint64_t>(fs.f_bavail);
    return 0;
}

void FileSystemStatsProvider::SetOverride(QueryFunc func)
{
    OverrideState &state = State();
    MutexLock lock(state.mutex);
    state.func = std::move(func);
}

}  // namespace platform
