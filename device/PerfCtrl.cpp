/*
 * Applies performance settings in three places: Suppress and SetExecutionMode wrap their argument
 * in a request for the image processing server, the cgroup methods write device files, and
 * SetThreadAffinity pins worker threads. The priority and affinity methods first look their level
 * or mode up in a constant table; an unknown one is logged and changes nothing. Failures go to the
 * log and are not returned. SetThreadInfo has to supply a thread manager or a queue before
 * SetThreadAffinity can pin anything, and the two share that data under one mutex.
 */
#include "image_enhance/PerfCtrl.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include "common/TraceScope.h"
#include "host/GeneralMsgHandler.h"
#include "host/MsgQueue.h"
#include "host/PerfRequest.h"
#include "host/ips-server/IpsServer.h"
#include "host/threadmanager/IThreadManager.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace ImageEnhance {

// The tables are never destroyed: the worker reads them until the process
// ends. Cpu controller files written per suppression level, below the cpu
// controller group; suppression level (1 least suppressed .. 4) to the value
// of each file; suppression level to the cpuset CPU list; execution mode to
// the CPUs its worker threads may run on; execution mode to a boost flag
// (kept from the earlier interface, unused).
const std::vector<std::string> &cgroupNode =
    *new const std::vector<std::string>{"/cpu.shares", "/cpu.latency.nice", "/cpu.uclamp.min"};

// The inner map is sorted by file name, so latency.nice is written first, then shares, then
// uclamp.min. Levels 2 and 3 differ only in latency.nice, 10 against 19.
const std::map<int, std::map<std::string, int>> &suppressPriorityMap =
    *new const std::map<int, std::map<std::string, int>>{
        {1, {{"/cpu.shares", 3072}, {"/cpu.latency.nice", -10}, {"/cpu.uclamp.min", 60}}},
        {2, {{"/cpu.shares", 100}, {"/cpu.latency.nice", 10}, {"/cpu.uclamp.min", 0}}},
        {3, {{"/cpu.shares", 100}, {"/cpu.latency.nice", 19}, {"/cpu.uclamp.min", 0}}},
        {4, {{"/cpu.shares", 10}, {"/cpu.latency.nice", 19}, {"/cpu.uclamp.min", 0}}},
    };

// The text goes to the cpus file as it stands, so it must keep the kernel's list format, where
// "0-3" means CPUs 0 to 3. Levels 1 and 2 allow the same CPUs and differ only in priority.
const std::map<uint32_t, std::string> &suppressAffinityMap = *new const std::map<uint32_t, std::string>{
    {1, "0-7"},
    {2, "0-7"},
    {3, "0-6"},
    {4, "0-3"},
};

// Modes 2 and 3 name a single CPU, so the workers pinned under them share one core.
const std::map<unsigned int, std::vector<unsigned int>> &cpuAffinityMap =
    *new const std::map<unsigned int, std::vector<unsigned int>>{
        {1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {2, {4}},
        {3, {0}},
    };

const std::map<unsigned int, bool> &cpuBoostMap = *new const std::map<unsigned int, bool>{
    {1, true},
    {2, false},
    {3, false},
};

namespace {

// The kernel's cgroup files already exist; a file made in their place needs
// no write access for others.
constexpr mode_t CGROUP_FILE_MODE = 0644;
// Longer content is cut here, so a logged read-back may be partial: a cgroup.procs file with many
// pids shows 20 bytes at most.
constexpr size_t READ_BACK_MAX = 20;

// Owns one descriptor and closes it at the end of the scope. A negative value stands for a failed
// open and is not closed. Copying is deleted because two owners would close the same number twice.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Returns a descriptor the caller must close, or -1 with errno set. The file mode counts only when
// the flags contain O_CREAT; O_CLOEXEC keeps the descriptor out of programs this process executes.
int OpenDevice(const std::string &devicePath, int flags)
{
    std::string path = platform::DeviceRoot::Resolve(devicePath);
    return open(path.c_str(), flags | O_CLOEXEC, CGROUP_FILE_MODE);
}

// Makes a single write() call. A short write is reported as a failure and not continued, because a
// cgroup file takes each write as a whole value.
bool WriteAll(int fd, const std::string &text)
{
    ssize_t written = write(fd, text.data(), text.size());
    return written >= 0 && static_cast<size_t>(written) == text.size();
}

// Reads at most READ_BACK_MAX bytes as text; empty when nothing was read.
std::string ReadBack(int fd)
{
    char buffer[READ_BACK_MAX + 1] = {0};
    // A negative descriptor is treated as a failed read, so a caller may pass the result of a
    // failed open, as SetCpuAffinity does.
    ssize_t got = fd >= 0 ? read(fd, buffer, READ_BACK_MAX) : -1;
    if (got <= 0) {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(got));
}

// Clears the set first, since cpu_set_t starts with undefined content. Numbers from CPU_SETSIZE up
// are skipped because the set has no bit for them. The list {4} gives a mask with only bit 4 set.
void BuildCpuSet(const std::vector<unsigned int> &cpus, cpu_set_t &set)
{
    CPU_ZERO(&set);
    for (unsigned int cpu : cpus) {
        if (cpu < CPU_SETSIZE) {
            CPU_SET(cpu, &set);
        }
    }
}

}  // namespace

struct PerfCtrl::Impl {
    // Device paths; resolved under the device root where a file is opened.
    std::string m_cpuctlProcsPath = "/dev/cpuctl/camera/cgroup.procs";
    std::string m_cpusetProcsPath = "/dev/cpuset/camera/cgroup.procs";
    std::string m_cpuctlPath = "/dev/cpuctl/camera";
    std::string m_cpusetPath = "/dev/cpuset/camera";
    std::string m_cpusetCpusPath = "/dev/cpuset/camera/cpus";

    // A new executor may hand over its worker while another thread pins the
    // old one, so the worker information is read and written under a lock.
    platform::Mutex m_threadInfoMutex;
    // Not owned. SetThreadAffinity uses the pointer after releasing the lock, so the manager must
    // stay alive during such a call.
    IThreadManager *m_threadMgr GUARDED_BY(m_threadInfoMutex) = nullptr;
    bool m_useThreadMgr GUARDED_BY(m_threadInfoMutex) = false;
    std::shared_ptr<Ips::MsgQueue> m_msgQueue GUARDED_BY(m_threadInfoMutex);
};

PerfCtrl::PerfCtrl() : m_impl(std::make_unique<Impl>()) {}

PerfCtrl::~PerfCtrl() = default;

PerfCtrl &PerfCtrl::GetInstance()
{
    // Never destroyed: the worker may still apply a setting while the process
    // exits.
    static PerfCtrl *instance = new PerfCtrl();
    return *instance;
}

void PerfCtrl::Suppress(unsigned int level)
{
    std::shared_ptr<IPerfRequest> request = std::make_shared<SupressRequest>(level);
    // The result is only logged, so a caller cannot tell whether the level was accepted.
    if (IpsServer::GetInstance()->SendPerfRequest(request) != 0) {
        IPS_LOGE("fail to Suppress level:%{public}u", level);
    }
}

void PerfCtrl::SetExecutionMode(unsigned int mode)
{
    std::shared_ptr<IPerfRequest> request = std::make_shared<SetExecutionModeRequest>(mode);
    if (IpsServer::GetInstance()->SendPerfRequest(request) != 0) {
        IPS_LOGE("fail to SetExecutionMode mode:%{public}u", mode);
    }
}

// Replaces all three values under one lock, so that SetThreadAffinity cannot combine the flag of
// one executor with the queue of another. Shared ownership keeps the queue alive here until the
// next call replaces it.
void PerfCtrl::SetThreadInfo(bool useThreadMgr, std::shared_ptr<Ips::MsgQueue> queue, IThreadManager *mgr)
{
    platform::MutexLock lock(m_impl->m_threadInfoMutex);
    m_impl->m_useThreadMgr = useThreadMgr;
    m_impl->m_msgQueue = std::move(queue);
    m_impl->m_threadMgr = mgr;
}

// Handles each file on its own: after a failed open or write the next file is still tried, so a
// level can end up partly applied.
void PerfCtrl::SetCpuPriority(int level)
{
    auto row = suppressPriorityMap.find(level);
    if (row == suppressPriorityMap.end()) {
        IPS_LOGE("fail to find level level:%{public}d", level);
        return;
    }
    for (const auto &node : row->second) {
        // For level 3 the first round writes "19" to /dev/cpuctl/camera/cpu.latency.nice.
        std::string path = m_impl->m_cpuctlPath + node.first;
        std::string valueStr = std::to_string(node.second);
        {
            // The block closes the write descriptor before the file is opened again, so the read
            // starts at offset 0 and shows what the kernel holds, not what was sent.
            UniqueFd fd(OpenDevice(path, O_WRONLY | O_CREAT));
            if (!fd.Valid()) {
                IPS_LOGE("[%{public}d] fail to open cgroup ProcPath:%{public}s, fd=%{public}d, errno=%{public}d", level,
                         path.c_str(), fd.Get(), errno);
                continue;
            }
            // A failed write does not skip the read-back, which then logs the value still in
            // force.
            if (!WriteAll(fd.Get(), valueStr)) {
                IPS_LOGE("fail to write valueStr:%{public}s to fd:%{public}d, errno:%{public}d", valueStr.c_str(),
                         fd.Get(), errno);
            }
        }
        UniqueFd readFd(OpenDevice(path, O_RDONLY));
        if (!readFd.Valid()) {
            IPS_LOGE("fail to open cgroup ProcPath:%{public}s, errno=%{public}d", path.c_str(), errno);
            continue;
        }
        std::string buffer = ReadBack(readFd.Get());
        if (buffer.empty()) {
            IPS_LOGE("fail to read valueStr:%{public}s to fd:%{public}d, errno:%{public}d", valueStr.c_str(),
                     readFd.Get(), errno);
        } else {
            IPS_LOGI("[%{public}d]success to read %{public}s buffer:%{public}s", __LINE__, node.first.c_str(),
                     buffer.c_str());
        }
    }
}

// Limits the camera cpuset as a whole, where SetThreadAffinity pins single threads. Level 4 writes
// "0-3", which keeps the tasks of that group on the first four CPUs.
void PerfCtrl::SetCpuAffinity(int level)
{
    // A negative level becomes a large unsigned key that the table lacks: -1 turns into 4294967295
    // and ends in the error branch.
    auto entry = suppressAffinityMap.find(static_cast<uint32_t>(level));
    if (entry == suppressAffinityMap.end()) {
        IPS_LOGE("[%{public}s_%{public}d] Affinity level is not found, level=%{public}u", __func__, __LINE__,
                 static_cast<uint32_t>(level));
        return;
    }
    const std::string &cpuSet = entry->second;
    if (cpuSet.empty()) {
        IPS_LOGE("[%{public}s_%{public}d]cpu affinity sets is empty", __func__, __LINE__);
        return;
    }
    {
        UniqueFd fd(OpenDevice(m_impl->m_cpusetCpusPath, O_WRONLY | O_CREAT));
        if (!fd.Valid()) {
            IPS_LOGE("fail to open cgroup ProcPath:%{public}s, fd=%{public}d, errno=%{public}d",
                     m_impl->m_cpusetCpusPath.c_str(), fd.Get(), errno);
            return;
        }
        if (!WriteAll(fd.Get(), cpuSet)) {
            IPS_LOGE("[%{public}d]fail to write cpuSet:%{public}s to fd:%{public}d, errno:%{public}d", __LINE__,
                     cpuSet.c_str(), fd.Get(), errno);
        }
    }
    UniqueFd readFd(OpenDevice(m_impl->m_cpusetCpusPath, O_RDONLY));
    std::string buffer = ReadBack(readFd.Get());
    if (buffer.empty()) {
        IPS_LOGE("[%{public}d]fail to read cpuSet:%{public}s to fd:%{public}d, errno:%{public}d", __LINE__,
                 cpuSet.c_str(), readFd.Get(), errno);
    } else {
        IPS_LOGW("[%{public}d]success to read %{public}s buffer:%{public}s", __LINE__, m_impl->m_cpusetCpusPath.c_str(),
                 buffer.c_str());
    }
}

// Expects the path of a cgroup.procs file. Writing a pid there moves the whole process with all
// its threads into that group.
void PerfCtrl::SetPidToCGroup(const std::string &path)
{
    // There is no O_CREAT, so the group must already exist. Read-write access lets one descriptor
    // serve both the write and the read-back.
    UniqueFd fd(OpenDevice(path, O_RDWR));
    if (!fd.Valid()) {
        IPS_LOGE("[%{public}d] fail to open cgroup ProcPath:%{public}s", __LINE__, path.c_str());
        return;
    }
    pid_t pid = getpid();
    // Only pids from 1 to 65534 are written; for others the method returns without a log line and
    // the process stays in its group.
    if (pid < 1 || pid > 65534) {
        return;
    }
    std::string pidStr = std::to_string(pid);
    if (!WriteAll(fd.Get(), pidStr)) {
        IPS_LOGE("[%{public}d]fail to write path:%{public}s pidStr:%{public}s to fd:%{public}d, errno:%{public}d",
                 __LINE__, path.c_str(), pidStr.c_str(), fd.Get(), errno);
        return;
    }
    std::string buffer = ReadBack(fd.Get());
    if (buffer.empty()) {
        IPS_LOGE("[%{public}d]fail to read valueStr:%{public}s to fd:%{public}d, errno:%{public}d", __LINE__,
                 pidStr.c_str(), fd.Get(), errno);
    } else {
        IPS_LOGW("[%{public}d]success to read %{public}s buffer:%{public}s", __LINE__, path.c_str(), buffer.c_str());
    }
}

// Pins the workers in one of two ways. With the flag set and a manager present, it pins each
// thread id directly; otherwise it queues a task that pins the thread running it. A set flag with
// a null manager falls through to the queue.
void PerfCtrl::SetThreadAffinity(unsigned int mode)
{
    auto entry = cpuAffinityMap.find(mode);
    if (entry == cpuAffinityMap.end()) {
        IPS_LOGE("[%{public}s_%{public}d] Boost mode is not found, mode=%{public}u", __func__, __LINE__, mode);
        return;
    }
    // Built after the lookup, so an unknown mode leaves no trace section.
    yx::TraceScope trace(std::string("SetThreadAffinity mode = ") + std::to_string(mode));
    cpu_set_t set;
    BuildCpuSet(entry->second, set);

    bool useThreadMgr = false;
    IThreadManager *threadMgr = nullptr;
    std::shared_ptr<Ips::MsgQueue> queue;
    {
        // The values are copied under the lock and used after its release, so neither the affinity
        // calls nor the queueing hold up SetThreadInfo. The copied shared pointer keeps the queue
        // alive even if it is replaced meanwhile.
        platform::MutexLock lock(m_impl->m_threadInfoMutex);
        useThreadMgr = m_impl->m_useThreadMgr;
        threadMgr = m_impl->m_threadMgr;
        queue = m_impl->m_msgQueue;
    }

    if (useThreadMgr && threadMgr != nullptr) {
        for (int tid : threadMgr->GetThreadIds()) {
            // A thread that cannot be pinned, for instance because it has ended, does not stop the
            // rest from being tried.
            if (sched_setaffinity(tid, sizeof(set), &set) != 0) {
                IPS_LOGE("could not set CPU affinity, tid=%{public}d", tid);
            } else {
                IPS_LOGW("success to set CPU affinity, tid=%{public}d", tid);
            }
        }
        return;
    }
    if (queue != nullptr) {
        // The line runs on the worker but speaks for this function; inside
        // the lambda __func__ would name the call operator.
        static constexpr auto file = platform::logfmt::FileStem(__FILE__);
        const char *func = __func__;
        // The mask is captured by value because the task may run after this call has returned.
        // Thread id 0 means the calling thread, so the task has to run on the worker itself.
        auto task = [set, func]() {
            if (sched_setaffinity(0, sizeof(set), &set) != 0) {
                IPS_LOG_AT(platform::LOG_ERROR, file.text, __LINE__, func, "warning: could not set CPU affinity");
            }
        };
        auto handler = std::make_shared<Ips::GeneralMsgHandler>(task, std::string());
        if (queue->QueueMsg(handler, 0, 0) != 0) {
            IPS_LOGE("fail to queue the affinity task, mode=%{public}u", mode);
        }
        return;
    }
    // Reached when there is neither a usable manager nor a queue, as before the first
    // SetThreadInfo.
    IPS_LOGE("SetThreadAffinity failed");
}

void PerfCtrl::EnableBoost(unsigned int) {}

}  // namespace ImageEnhance
