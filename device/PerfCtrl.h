#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image_enhance/Export.h"
#include "platform/Mutex.h"

class IThreadManager;

namespace Ips {
class MsgQueue;
}

namespace ImageEnhance {

// Cpu controller files written per suppression level, below m_cpuctlPath.
extern const std::vector<std::string> &cgroupNode;
// Suppression level (1 least suppressed .. 4) to the value of each file.
extern const std::map<int, std::map<std::string, int>> &suppressPriorityMap;
// Suppression level to the cpuset CPU list.
extern const std::map<uint32_t, std::string> &suppressAffinityMap;
// Execution mode to the CPUs its worker threads may run on.
extern const std::map<unsigned int, std::vector<unsigned int>> &cpuAffinityMap;
// Execution mode to a boost flag; kept for the exported interface, unused.
extern const std::map<unsigned int, bool> &cpuBoostMap;

// Carries the system's performance decisions to where they act: the image
// processing server (suppression level, execution mode), the camera's cpu
// controller group and cpuset, and the executor's worker threads. The
// executor calls Suppress, SetExecutionMode and, at start-up, SetThreadInfo;
// the cgroup and affinity operations are exported for other host components.
class PerfCtrl {
public:
    IPS_EXPORT static PerfCtrl &GetInstance();

    PerfCtrl(const PerfCtrl &) = delete;
    PerfCtrl &operator=(const PerfCtrl &) = delete;

    void Suppress(unsigned int level);
    void SetExecutionMode(unsigned int mode);
    void SetThreadInfo(bool useThreadMgr, std::shared_ptr<Ips::MsgQueue> queue, IThreadManager *mgr)
        EXCLUDES(m_threadInfoMutex);
    void SetCpuPriority(int level);
    IPS_EXPORT void SetCpuAffinity(int level);
    IPS_EXPORT void SetThreadAffinity(unsigned int mode) EXCLUDES(m_threadInfoMutex);
    IPS_EXPORT void SetPidToCGroup(const std::string &path);
    void EnableBoost(unsigned int mode);

private:
    PerfCtrl() = default;
    ~PerfCtrl() = default;

    // Device paths; resolved under the device root where a file is opened.
    std::string m_cpuctlProcsPath = "/dev/cpuctl/camera/cgroup.procs";
    std::string m_cpusetProcsPath = "/dev/cpuset/camera/cgroup.procs";
    std::string m_cpuctlPath = "/dev/cpuctl/camera";
    std::string m_cpusetPath = "/dev/cpuset/camera";
    std::string m_cpusetCpusPath = "/dev/cpuset/camera/cpus";

    // A new executor may hand over its worker while another thread pins the
    // old one, so the worker information is read and written under a lock.
    platform::Mutex m_threadInfoMutex;
    IThreadManager *m_threadMgr GUARDED_BY(m_threadInfoMutex) = nullptr;
    bool m_useThreadMgr GUARDED_BY(m_threadInfoMutex) = false;
    std::shared_ptr<Ips::MsgQueue> m_msgQueue GUARDED_BY(m_threadInfoMutex);
};

}  // namespace ImageEnhance
