/*
 * Passes calls on to a target Env unless a test has set a fault or a substitute for them. The
 * thread refusal, the file system statistics and the clock share one mutex, while removal failures
 * are counted down in an atomic. Functions supplied by a test are copied under the lock and called
 * after it is released, so they may call the setters here.
 */
#include "tests/support/FaultEnv.h"

#include <cerrno>
#include <utility>

namespace testsupport {

void FaultEnv::SetThreadRefusal(RefuseFunc refuse)
{
    platform::MutexLock lock(m_mutex);
    m_refuse = std::move(refuse);
}

void FaultEnv::RefuseThreadsNamed(const std::string &name)
{
    // Replaces any earlier refusal, so of several names given in turn only the last is refused.
    // The count rises only for a matching name.
    SetThreadRefusal([name, refused = m_refused](const std::string &asked) {
        if (asked != name) {
            return 0;
        }
        ++*refused;
        return EAGAIN;
    });
}

void FaultEnv::SetFileSystemStats(FileSystemStatsFunc func)
{
    platform::MutexLock lock(m_mutex);
    m_fileSystemStats = std::move(func);
}

void FaultEnv::SetNow(int64_t seconds)
{
    platform::MutexLock lock(m_mutex);
    m_now = seconds;
}

void FaultEnv::UseRealClock()
{
    platform::MutexLock lock(m_mutex);
    m_now.reset();
}

int FaultEnv::StartThread(const std::string &name, pthread_t &thread, void *(*entry)(void *), void *arg)
{
    RefuseFunc refuse;
    {
        platform::MutexLock lock(m_mutex);
        refuse = m_refuse;
    }
    // Asked without the lock: the function is the test's.
    const int error = refuse ? refuse(name) : 0;
    if (error != 0) {
        return error;
    }
    return m_target->StartThread(name, thread, entry, arg);
}

int32_t FaultEnv::ListDirectory(const std::string &dir, std::vector<std::string> &names)
{
    return m_target->ListDirectory(dir, names);
}

platform::EntryStat FaultEnv::StatEntry(const std::string &path)
{
    return m_target->StatEntry(path);
}

int32_t FaultEnv::RemoveFile(const std::string &path)
{
    // Claims one injected failure, if any are left, without going below 0.
    uint32_t left = m_failRemovals.load();
    while (left > 0) {
        // A failed exchange reloads left, and the loop tests it again. If two threads both read 1,
        // one swaps it to 0 and the other then sees 0 and goes on to the real removal, so the
        // unsigned count can't wrap.
        if (m_failRemovals.compare_exchange_weak(left, left - 1)) {
            errno = EIO;
            return -1;
        }
    }
    return m_target->RemoveFile(path);
}

platform::RegularFile FaultEnv::OpenFile(const std::string &path, platform::RegularFile::Links links)
{
    return m_target->OpenFile(path, links);
}

int32_t FaultEnv::GetFileSystemStats(const std::string &path, platform::FileSystemStats &stats)
{
    FileSystemStatsFunc func;
    {
        platform::MutexLock lock(m_mutex);
        func = m_fileSystemStats;
    }
    return func ? func(path, stats) : m_target->GetFileSystemStats(path, stats);
}

int64_t FaultEnv::NowSeconds()
{
    {
        platform::MutexLock lock(m_mutex);
        // A set time stands still until the next SetNow or UseRealClock. The optional keeps 0
        // usable as a time.
        if (m_now.has_value()) {
            return *m_now;
        }
    }
    return m_target->NowSeconds();
}

}  // namespace testsupport
