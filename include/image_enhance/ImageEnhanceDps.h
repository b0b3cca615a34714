#pragma once

/// \file
/// The deferred-processing client's front end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_enhance/Export.h"
#include "image_enhance/IImageEnhanceDpsCallback.h"
#include "image_enhance/ImageEnhanceExecutionMode.h"

/// \cond INTERNAL
class IScheduleCtrler;
struct QIRMsgDescriptor;
struct SchedulerCtrlerCallback;
enum class ErrorCode : uint32_t;
/// \endcond

/// The deferred-processing client's front end: turns the client's calls by
/// image id into work for the service, and the service's results into calls
/// on the client's callback (IImageEnhanceDpsCallback). It also keeps the
/// service status the client sees (3 hot, 1 storage full, else 0).
///
/// One instance per process, owned by the library and never deleted by a
/// caller; reach it through GetImageEnhanceDps() or GetInstance(). Every
/// operation may be called from any thread, including from inside any
/// callback of the service: the service holds none of its locks while it
/// calls out. Until InitImageEnhanceService() has run, the operations that
/// need the service log a line and do nothing. None of them returns an
/// error code; failures reach the client as IImageEnhanceDpsCallback::OnError.
class IPS_EXPORT ImageEnhanceDps {
public:
    /// The process's one instance (the same as GetImageEnhanceDps()).
    /// \return the instance, which lives until the process ends.
    static ImageEnhanceDps &GetInstance();

    /// Lets go of the service first: its threads reach this object.
    virtual ~ImageEnhanceDps();
    ImageEnhanceDps(const ImageEnhanceDps &) = delete;
    ImageEnhanceDps &operator=(const ImageEnhanceDps &) = delete;

    // The client's operations; the slot order is part of the client's binary
    // interface.

    /// Sets the callback that hears every result and status report from now
    /// on; null stops them.
    /// \param callback the client's callback; the service keeps a reference.
    virtual void RegisterCallback(std::shared_ptr<IImageEnhanceDpsCallback> callback);
    /// Announces the client (true) or its leaving (false) to the capture
    /// host's listener. On arrival the current thermal status is reported
    /// again through IImageEnhanceDpsCallback::OnStatusChanged.
    /// \param alive whether the client is there.
    virtual void SetDpsAlive(bool alive);
    /// Appends the image ids of the stored requests, ascending; leaves the
    /// list as it was when the query fails. Runs on the caller's thread.
    /// \param images the list to append to.
    virtual void GetPendingImages(std::vector<std::string> &images);
    /// Queues the image for enhancement. The image ends in exactly one
    /// IImageEnhanceDpsCallback::OnProcessDone or OnError, called on a thread
    /// of the service (or on the caller's thread when it fails at once); a
    /// call for an image that is being processed is dropped.
    /// \param imageId the decimal request id of a stored capture.
    virtual void ProcessImage(const std::string &imageId);
    /// Deletes the image's stored files, processed or not.
    /// \param imageId the decimal request id of a stored capture.
    virtual void RemoveImage(const std::string &imageId);
    /// Aborts the images being processed. Their OnError calls (code 5) are
    /// made on the calling thread before Interrupt returns.
    virtual void Interrupt();
    /// Ends the process at once (the platform restarts the service) unless
    /// the capture side has reported itself busy, in which case it does
    /// nothing.
    virtual void Reset();
    /// Sets the execution mode of the images queued from now on.
    /// \param mode 1 for thermal escape, any other value for normal work.
    virtual void SetExecutionMode(ImageEnhanceExecutionMode mode);

    /// \cond INTERNAL
    // The rest of the service.
    void Initialize(std::shared_ptr<IScheduleCtrler> scheduleCtrler);
    void FillSchedCbFunc(SchedulerCtrlerCallback &callback);
    void ProcessMessage(const QIRMsgDescriptor &message);
    void OnError(uint64_t requestId, ErrorCode code);
    void OnIpsBusy(bool busy);
    void OnProcessDone(const QIRMsgDescriptor &message);
    void OnThermalStateChanged(uint32_t status);
    void OnFlashStateChanged(uint32_t status);
    // Processes and then removes every pending image.
    void ProcessPendingImages();
    void OnStateChanged();
    uint32_t GetState();

protected:
    // Tests build instances of their own; the service uses GetInstance().
    IPS_HIDDEN ImageEnhanceDps();

private:
    // Sends the queued status reports until none is left.
    IPS_HIDDEN void SendStatusReports();
    // Copies taken under the handles' lock and used without it.
    IPS_HIDDEN std::shared_ptr<IImageEnhanceDpsCallback> Callback();
    IPS_HIDDEN std::shared_ptr<IScheduleCtrler> Scheduler();

    // The locks and the state they guard, kept out of the host's view.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    /// \endcond
};
