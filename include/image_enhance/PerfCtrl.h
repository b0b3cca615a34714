#pragma once

/// \file
/// The performance control's cgroup and affinity calls.

#include <memory>
#include <string>

#include "image_enhance/Export.h"

/// \cond INTERNAL
class IThreadManager;

namespace Ips {
class MsgQueue;
}
/// \endcond

/// The service's classes for camera components.
namespace ImageEnhance {

/// Carries the system's performance decisions to where they act: the image
/// processing server (suppression level, execution mode), the camera's cpu
/// controller group and cpuset, and the service's worker threads. The
/// service calls the rest; the cgroup and affinity calls are for other
/// camera components, from any thread. Device files are opened under the
/// device root. None returns an error code: a failure is logged and leaves
/// the setting as it was.
class PerfCtrl {
public:
    /// The process's one instance.
    /// \return the instance, which lives until the process ends.
    IPS_EXPORT static PerfCtrl &GetInstance();

    PerfCtrl(const PerfCtrl &) = delete;
    PerfCtrl &operator=(const PerfCtrl &) = delete;

    /// Writes the CPU list of a suppression level to the camera cpuset
    /// ("/dev/cpuset/camera/cpus") and logs what reads back.
    /// \param level 1 (least suppressed, all eight CPUs) to 4 (CPUs 0-3);
    ///        another level is logged and ignored.
    IPS_EXPORT void SetCpuAffinity(int level);
    /// Pins the service's worker threads to the CPUs of an execution mode:
    /// through the thread manager when the service uses one, else by a task
    /// on the worker's own queue, so the worker pins itself.
    /// \param mode 1 high performance (CPUs 0-7), 2 balanced (CPU 4), 3 low
    ///        power (CPU 0); another mode is logged and ignored.
    IPS_EXPORT void SetThreadAffinity(unsigned int mode);
    /// Moves the calling process into a cgroup by writing its pid to the
    /// group's procs file.
    /// \param path the procs file, resolved under the device root.
    IPS_EXPORT void SetPidToCGroup(const std::string &path);

    /// \cond INTERNAL
    void Suppress(unsigned int level);
    void SetExecutionMode(unsigned int mode);
    void SetThreadInfo(bool useThreadMgr, std::shared_ptr<Ips::MsgQueue> queue, IThreadManager *mgr);
    void SetCpuPriority(int level);
    void EnableBoost(unsigned int mode);

private:
    PerfCtrl();
    ~PerfCtrl();

    // The device paths and the worker information, kept out of the host's
    // view.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    /// \endcond
};

}  // namespace ImageEnhance
