#pragma once

// The service as a camera host sees it: the host's own declarations of the
// two front ends it calls and the two interfaces it implements, in the
// virtual slot order the service was built with. enhance-host never includes
// the service's headers; it reaches the front ends through the library's
// exported entry points (see LoadedService) and calls them through these.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class QIRReqType : uint32_t {
    CAP = 1,
    VID = 2,
};

// The client's execution mode; the service compares it with 1.
enum ImageEnhanceExecutionMode : int32_t {
    IMAGE_ENHANCE_EXECUTION_MODE_HIGH_PERFORMANCE = 0,
    IMAGE_ENHANCE_EXECUTION_MODE_LOW_POWER = 1,
};

// Implemented by the deferred-processing client; the service calls it on its
// own threads, OnStatusChanged with a lock of its own held.
class IImageEnhanceDpsCallback {
public:
    virtual ~IImageEnhanceDpsCallback() = default;
    virtual void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) = 0;
    // 0 normal, 1 storage full, 3 hot.
    virtual void OnStatusChanged(uint32_t status) = 0;
    virtual void OnError(const std::string &imageId, int32_t code) = 0;
};

// Implemented by the camera host.
class IImageEnhanceIpsListener {
public:
    virtual ~IImageEnhanceIpsListener() = default;
    // 0 normal, 1 stored size at its limit, 2 free space low.
    virtual void OnFlashStateChanged(QIRReqType type, uint32_t status) = 0;
    // 1 when the deferred-processing client announced itself, 0 when it left.
    virtual void OnDeferProcSvrChanged(uint32_t status) = 0;
};

// The deferred-processing front end (GetImageEnhanceDps). The shared
// pointers are taken by value: the service may keep or move what it gets.
// The service owns its front ends, so the host never deletes one.
class ImageEnhanceDps {
protected:
    // Declared first: the destructors take the first two slots.
    virtual ~ImageEnhanceDps() = default;

public:
    virtual void RegisterCallback(std::shared_ptr<IImageEnhanceDpsCallback> callback) = 0;
    virtual void SetDpsAlive(bool alive) = 0;
    // Appends the ids of the stored images not processed yet.
    virtual void GetPendingImages(std::vector<std::string> &images) = 0;
    virtual void ProcessImage(const std::string &imageId) = 0;
    virtual void RemoveImage(const std::string &imageId) = 0;
    virtual void Interrupt() = 0;
    virtual void Reset() = 0;
    virtual void SetExecutionMode(ImageEnhanceExecutionMode mode) = 0;
};

// The capture-side front end (ImageEnhanceIps::GetInstance()).
class ImageEnhanceIps {
protected:
    // Declared first: the destructors take the first two slots.
    virtual ~ImageEnhanceIps() = default;

public:
    virtual void Init() = 0;
    virtual void RegisterListener(std::shared_ptr<IImageEnhanceIpsListener> listener) = 0;
    virtual void NotifyRequestDone(uint64_t requestId) = 0;
    virtual void RemoveImage(uint64_t requestId) = 0;
    virtual void SetIpsBusyFlag(bool busy) = 0;
};
