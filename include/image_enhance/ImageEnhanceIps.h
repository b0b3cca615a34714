#pragma once

/// \file
/// The camera host's capture-side front end.

#include <cstdint>
#include <memory>

#include "image_enhance/Export.h"
#include "image_enhance/IImageEnhanceIpsListener.h"

/// \cond INTERNAL
class IScheduleCtrler;
struct QIRMsgDescriptor;
struct QIRMsgFlashState;
struct SchedulerCtrlerCallback;
/// \endcond

/// The camera host's capture-side front end: the host announces stored
/// requests, drops them and reports its busy state; the front end passes the
/// storage status and the deferred-processing client's coming and going to
/// the host's listener (IImageEnhanceIpsListener).
///
/// One instance per process, owned by the library and never deleted by a
/// caller; reach it through GetInstance(). Every operation may be called
/// from any thread, including from inside any callback of the service: the
/// service holds none of its locks while it calls out. Until
/// InitImageEnhanceService() has run, the operations log a line and do
/// nothing. None of them returns an error code.
class IPS_EXPORT ImageEnhanceIps {
public:
    /// The process's one instance.
    /// \return the instance, which lives until the process ends.
    static ImageEnhanceIps &GetInstance();

    /// Lets go of the service first: its threads reach this object.
    virtual ~ImageEnhanceIps();
    ImageEnhanceIps(const ImageEnhanceIps &) = delete;
    ImageEnhanceIps &operator=(const ImageEnhanceIps &) = delete;

    // The host's operations; the slot order is part of the host's binary
    // interface.

    /// Brings the execution side up: connects to the image processing
    /// server, hooks the storage and thermal reports to the listener and the
    /// client, and may queue the stored requests for processing. Call it
    /// once after InitImageEnhanceService(), on the host's thread.
    virtual void Init();
    /// Sets the listener that hears storage reports and the client's coming
    /// and going from now on; null stops them. The listener is called on the
    /// service's threads.
    /// \param listener the host's listener; the service keeps a reference.
    virtual void RegisterListener(std::shared_ptr<IImageEnhanceIpsListener> listener);
    /// Announces that the capture path has stored every file of a request,
    /// which the service then accounts and may process.
    /// \param requestId the id of the stored request.
    virtual void NotifyRequestDone(uint64_t requestId);
    /// Deletes a stored request's files.
    /// \param requestId the id of the stored request.
    virtual void RemoveImage(uint64_t requestId);
    /// Reports whether the capture side is busy; while it is, the service
    /// starts no enhancement and ImageEnhanceDps::Reset() does not end the
    /// process.
    /// \param busy whether the capture side is busy.
    virtual void SetIpsBusyFlag(bool busy);

    /// \cond INTERNAL
    // The rest of the service.
    void Initialize(std::shared_ptr<IScheduleCtrler> scheduleCtrler);
    void FillSchedCbFunc(SchedulerCtrlerCallback &callback);
    void ProcessMessage(const QIRMsgDescriptor &message);
    void NotifyFlashState(QIRMsgFlashState state);
    void NotifyDeferProcSvrChanged(uint32_t status);
    // Whether Init hooked the storage and thermal reports to the held
    // controller; a start-up that replaces the controller asks before and
    // hooks them to the new one with HookReports, so that they keep reaching
    // the front ends without the host calling Init again.
    IPS_HIDDEN bool ReportsHooked();
    IPS_HIDDEN void HookReports();

protected:
    // Tests build instances of their own; the service uses GetInstance().
    IPS_HIDDEN ImageEnhanceIps();

private:
    // Copies taken under the handles' lock and used without it.
    IPS_HIDDEN std::shared_ptr<IScheduleCtrler> Scheduler();
    IPS_HIDDEN std::shared_ptr<IImageEnhanceIpsListener> Listener();
    IPS_HIDDEN void HookReports(const std::shared_ptr<IScheduleCtrler> &scheduleCtrler);

    // The lock and the handles it guards, kept out of the host's view.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    /// \endcond
};
