/*
 * Fills the three block figures for a device path, from an override if one is set, else from
 * statfs on the resolved path. A failed statfs returns -1 and leaves the caller's stats untouched.
 */
#include "platform/FileSystemStats.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/OverrideSlot.h"

namespace platform {

namespace {

OverrideSlot<FileSystemStatsProvider::QueryFunc> &Slot()
{
    static auto *slot = new OverrideSlot<FileSystemStatsProvider::QueryFunc>();
    return *slot;
}

}  // namespace

int32_t FileSystemStatsProvider::Query(const std::string &devicePath, FileSystemStats &stats)
{
    QueryFunc func = Slot().Get();
    if (func) {
        // The override receives the device path as given, without the device root in front.
        return func(devicePath, stats);
    }

    struct statfs fs;
    std::memset(&fs, 0, sizeof(fs));
    std::string resolved = DeviceRoot::Resolve(devicePath);
    if (statfs(resolved.c_str(), &fs) != 0) {
        // Saved at once, since the logging call may itself change errno.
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
    Slot().Set(std::move(func));
}

}  // namespace platform
