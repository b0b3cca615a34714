#pragma once

// The deferred-processing client's front end: turns the client's calls by
// image id into commands for the schedule controller and the messages that
// come back into calls on the client's callback, and keeps the service
// status the client sees (3 hot, 1 storage full, else 0). One instance per
// process, reached through GetImageEnhanceDps() or GetInstance().
//
// Locks: m_mutex (the status) and m_handleMutex (the two handles) are never
// held together, and no call to the client or the controller is made with
// either held, so the client may call any operation from inside any
// callback. Status reports are decided under m_mutex and queued; one thread
// at a time sends the queue, so the client hears them in the order they were
// decided (a report decided while another thread sends leaves on that thread).

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/QIRDefines.h"
#include "platform/Export.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "service/IImageEnhanceDpsCallback.h"
#include "service/ImageEnhanceExecutionMode.h"

class IScheduleCtrler;
struct QIRMsgDescriptor;
struct SchedulerCtrlerCallback;

class IPS_EXPORT ImageEnhanceDps {
public:
    static ImageEnhanceDps &GetInstance();

    // Lets go of the controller first: its callbacks reach this object.
    virtual ~ImageEnhanceDps();
    ImageEnhanceDps(const ImageEnhanceDps &) = delete;
    ImageEnhanceDps &operator=(const ImageEnhanceDps &) = delete;

    // The client's operations; the slot order is part of the client's binary
    // interface.
    virtual void RegisterCallback(std::shared_ptr<IImageEnhanceDpsCallback> callback) EXCLUDES(m_handleMutex);
    virtual void SetDpsAlive(bool alive) EXCLUDES(m_handleMutex);
    // Appends the image ids of the stored requests, ascending; leaves the
    // list as it was when the query fails.
    virtual void GetPendingImages(std::vector<std::string> &images) EXCLUDES(m_handleMutex);
    virtual void ProcessImage(const std::string &imageId) EXCLUDES(m_handleMutex);
    virtual void RemoveImage(const std::string &imageId) EXCLUDES(m_handleMutex);
    virtual void Interrupt() EXCLUDES(m_handleMutex);
    // Ends the process at once unless the capture side reported itself busy.
    virtual void Reset();
    virtual void SetExecutionMode(ImageEnhanceExecutionMode mode);

    // The rest of the service.
    void Initialize(std::shared_ptr<IScheduleCtrler> scheduleCtrler) EXCLUDES(m_handleMutex);
    void FillSchedCbFunc(SchedulerCtrlerCallback &callback);
    void ProcessMessage(const QIRMsgDescriptor &message) EXCLUDES(m_mutex, m_handleMutex);
    void OnError(uint64_t requestId, ErrorCode code) EXCLUDES(m_handleMutex);
    void OnIpsBusy(bool busy);
    void OnProcessDone(const QIRMsgDescriptor &message) EXCLUDES(m_handleMutex);
    void OnThermalStateChanged(uint32_t status) EXCLUDES(m_mutex, m_handleMutex);
    void OnFlashStateChanged(uint32_t status) EXCLUDES(m_mutex, m_handleMutex);
    // Processes and then removes every pending image.
    void ProcessPendingImages() EXCLUDES(m_handleMutex);
    void OnStateChanged() EXCLUDES(m_mutex, m_handleMutex);
    uint32_t GetState() EXCLUDES(m_mutex);

protected:
    // Tests build instances of their own; the service uses GetInstance().
    IPS_HIDDEN ImageEnhanceDps();

private:
    IPS_HIDDEN uint32_t ComputeState() const REQUIRES(m_mutex);
    // Sends the queued status reports until none is left.
    IPS_HIDDEN void SendStatusReports() EXCLUDES(m_mutex, m_handleMutex);
    // Copies taken under m_handleMutex and used without it.
    IPS_HIDDEN std::shared_ptr<IImageEnhanceDpsCallback> Callback() EXCLUDES(m_handleMutex);
    IPS_HIDDEN std::shared_ptr<IScheduleCtrler> Scheduler() EXCLUDES(m_handleMutex);

    // Start-up and registration may race the client's calls and the
    // messages of the executor's threads, so both handles have a lock.
    platform::Mutex m_handleMutex;
    std::shared_ptr<IImageEnhanceDpsCallback> m_callback GUARDED_BY(m_handleMutex);
    std::shared_ptr<IScheduleCtrler> m_scheduleCtrler GUARDED_BY(m_handleMutex);
    platform::Mutex m_mutex;
    uint32_t m_thermalStatus GUARDED_BY(m_mutex) = 0;
    uint32_t m_flashStatus GUARDED_BY(m_mutex) = 0;
    uint32_t m_state GUARDED_BY(m_mutex) = 0;
    std::deque<uint32_t> m_statusReports GUARDED_BY(m_mutex);
    bool m_sendingStatus GUARDED_BY(m_mutex) = false;
    std::atomic<int32_t> m_executionMode{0};
    std::atomic<bool> m_isIpsBusy{false};
};
