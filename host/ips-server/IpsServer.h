#pragma once

// The camera host's image processing server, as the system calls it: a
// process-wide server that hands out per-device sessions and bridges, turns
// stored frames into server frames and delivers one result record per run
// through the callback a client registered for its device. This reference
// server merges the frames of a run (see IpsBridge) and is steered and
// read back through IpsServerControl.

#include <cstdint>
#include <memory>
#include <string>

#include "host/ImageEnhanceServerRet.h"
#include "host/PerfRequest.h"
#include "image_enhance/Export.h"

namespace HalCamera {
class DataTableManager;
}

namespace ImageEnhance {

class IpsFrame;
class IpsSession;
class IpsBridge;
class IpsServerCore;

// A stored frame in memory: its address and byte count.
struct IpsFrameAddr {
    uint64_t addr;
    uint64_t size;
};

class IPS_EXPORT IpsServer {
public:
    static IpsServer *GetInstance();

    virtual ~IpsServer();

    virtual int32_t LoadIps();
    // Keeps a copy of the initialisation blob; a null blob or 0 bytes fail.
    virtual int32_t Init(const void *blob, uint64_t size);
    // The device's session, made on first request; empty when refused.
    virtual std::shared_ptr<IpsSession> GetSession(int32_t deviceId);
    // A new bridge for a device that has a session; empty otherwise.
    virtual std::shared_ptr<IpsBridge> CreateBridge(const std::string &clientName, int32_t deviceId);
    // Accepts only the stored frame format of IpsFrameFormat; on any other
    // input returns -1 with frame empty. The frame points into the stored
    // bytes, which the caller keeps alive as long as the frame.
    virtual int32_t DeserializeFrame(const IpsFrameAddr &addr, int32_t deviceId, std::shared_ptr<IpsFrame> &frame);
    // One callback per client and device; a new one replaces the old.
    virtual int32_t RegisterCallback(const std::string &clientName, int32_t deviceId, IpsResultCallback callback);
    virtual int32_t UnregisterCallback(const std::string &clientName, int32_t deviceId);
    // -1 when the device has no session.
    virtual int32_t DestroySession(int32_t deviceId);
    // Ends the initialisation; sessions stay, so a later run can reuse them.
    virtual int32_t Uninit();
    virtual int32_t SendPerfRequest(std::shared_ptr<IPerfRequest> request);

    IpsServer(const IpsServer &) = delete;
    IpsServer &operator=(const IpsServer &) = delete;

private:
    friend class IpsServerControl;

    IpsServer();
    IpsServerCore &Core() { return *m_core; }

    std::unique_ptr<IpsServerCore> m_core;
};

}  // namespace ImageEnhance
