#pragma once

// The camera host's capture-side front end: the host announces stored
// requests, drops them and reports its busy state; the front end passes the
// storage status and the deferred-processing client's coming and going to
// the host's listener. Init brings the execution side up. One instance per
// process, reached through GetInstance().

#include <cstdint>
#include <memory>

#include "common/QIRDefines.h"
#include "platform/Export.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "service/IImageEnhanceIpsListener.h"

class IScheduleCtrler;
struct QIRMsgDescriptor;
struct QIRMsgFlashState;
struct SchedulerCtrlerCallback;

class IPS_EXPORT ImageEnhanceIps {
public:
    static ImageEnhanceIps &GetInstance();

    // Lets go of the controller first: its callbacks reach this object.
    virtual ~ImageEnhanceIps();
    ImageEnhanceIps(const ImageEnhanceIps &) = delete;
    ImageEnhanceIps &operator=(const ImageEnhanceIps &) = delete;

    // The host's operations; the slot order is part of the host's binary
    // interface.
    virtual void Init() EXCLUDES(m_handleMutex);
    virtual void RegisterListener(std::shared_ptr<IImageEnhanceIpsListener> listener) EXCLUDES(m_handleMutex);
    virtual void NotifyRequestDone(uint64_t requestId) EXCLUDES(m_handleMutex);
    virtual void RemoveImage(uint64_t requestId) EXCLUDES(m_handleMutex);
    virtual void SetIpsBusyFlag(bool busy) EXCLUDES(m_handleMutex);

    // The rest of the service.
    void Initialize(std::shared_ptr<IScheduleCtrler> scheduleCtrler) EXCLUDES(m_handleMutex);
    void FillSchedCbFunc(SchedulerCtrlerCallback &callback);
    void ProcessMessage(const QIRMsgDescriptor &message) EXCLUDES(m_handleMutex);
    void NotifyFlashState(QIRMsgFlashState state) EXCLUDES(m_handleMutex);
    void NotifyDeferProcSvrChanged(uint32_t status) EXCLUDES(m_handleMutex);
    // Whether Init hooked the storage and thermal reports to the held
    // controller; a start-up that replaces the controller asks before and
    // hooks them to the new one with HookReports, so that they keep reaching
    // the front ends without the host calling Init again.
    IPS_HIDDEN bool ReportsHooked() EXCLUDES(m_handleMutex);
    IPS_HIDDEN void HookReports() EXCLUDES(m_handleMutex);

protected:
    // Tests build instances of their own; the service uses GetInstance().
    IPS_HIDDEN ImageEnhanceIps();

private:
    // Copies taken under m_handleMutex and used without it.
    IPS_HIDDEN std::shared_ptr<IScheduleCtrler> Scheduler() EXCLUDES(m_handleMutex);
    IPS_HIDDEN std::shared_ptr<IImageEnhanceIpsListener> Listener() EXCLUDES(m_handleMutex);
    IPS_HIDDEN void HookReports(const std::shared_ptr<IScheduleCtrler> &scheduleCtrler) EXCLUDES(m_handleMutex);

    // Start-up and registration may race the host's calls and the storage
    // reports of other threads, so both handles have a lock.
    platform::Mutex m_handleMutex;
    std::shared_ptr<IScheduleCtrler> m_scheduleCtrler GUARDED_BY(m_handleMutex);
    std::shared_ptr<IImageEnhanceIpsListener> m_listener GUARDED_BY(m_handleMutex);
    // Whether the storage and thermal reports go to the held controller.
    bool m_reportsHooked GUARDED_BY(m_handleMutex) = false;
};
