#pragma once

// An Env that passes every call on to the Env it wraps, except for the
// faults and numbers a test sets: refused threads, failed removals, the
// numbers of the free-space check, the calendar time. Tests put it in place
// with ScopedFaultEnv; threads of the product may call it at any time, so
// every setting is guarded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace testsupport {

class FaultEnv : public platform::Env {
public:
    explicit FaultEnv(std::shared_ptr<platform::Env> target) : m_target(std::move(target)) {}

    // A thread for whose name `refuse` returns a non-zero error is not
    // started, and StartThread returns that error; empty starts every thread.
    using RefuseFunc = std::function<int(const std::string &name)>;
    void SetThreadRefusal(RefuseFunc refuse) EXCLUDES(m_mutex);
    // Refuses every thread of `name` with EAGAIN (a system out of threads)
    // and counts the refusals in RefusedThreads().
    void RefuseThreadsNamed(const std::string &name);
    size_t RefusedThreads() const { return m_refused->load(); }

    // The next `count` removals fail without touching the file system.
    void FailNextRemovals(uint32_t count) { m_failRemovals.store(count); }

    // Every free-space query goes to `func`; empty asks the file system.
    using FileSystemStatsFunc = std::function<int32_t(const std::string &path, platform::FileSystemStats &stats)>;
    void SetFileSystemStats(FileSystemStatsFunc func) EXCLUDES(m_mutex);

    // The calendar clock says `seconds` until UseRealClock().
    void SetNow(int64_t seconds) EXCLUDES(m_mutex);
    void UseRealClock() EXCLUDES(m_mutex);

    int StartThread(const std::string &name, pthread_t &thread, void *(*entry)(void *), void *arg) override
        EXCLUDES(m_mutex);
    int32_t ListDirectory(const std::string &dir, std::vector<std::string> &names) override;
    platform::EntryStat StatEntry(const std::string &path) override;
    int32_t RemoveFile(const std::string &path) override;
    platform::RegularFile OpenFile(const std::string &path, platform::RegularFile::Links links) override;
    int32_t GetFileSystemStats(const std::string &path, platform::FileSystemStats &stats) override EXCLUDES(m_mutex);
    int64_t NowSeconds() override EXCLUDES(m_mutex);

private:
    const std::shared_ptr<platform::Env> m_target;
    platform::Mutex m_mutex;
    RefuseFunc m_refuse GUARDED_BY(m_mutex);
    FileSystemStatsFunc m_fileSystemStats GUARDED_BY(m_mutex);
    std::optional<int64_t> m_now GUARDED_BY(m_mutex);
    // Shared with the refusal function, which a thread may still be calling.
    const std::shared_ptr<std::atomic<size_t>> m_refused = std::make_shared<std::atomic<size_t>>(0);
    std::atomic<uint32_t> m_failRemovals{0};
};

}  // namespace testsupport
