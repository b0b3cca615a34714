#pragma once

// Drives one processing run against the image processing server: opens (or
// reuses) the session and bridge of the request's camera device, publishes
// the request's metadata through a data table, pushes every frame of the
// request generator through the bridge, and keeps the session open for a
// configurable delay so that the next run on the device reuses it. The
// trigger-processing handler runs Init, Start, Process, Stop, Uninit on the
// executor's worker; Abort comes from the abort handler's thread; the delayed
// release runs on the controller's own message queue.
//
// m_mutex is held across Start, Abort and the session set-up, never across a
// frame transform (so Abort can reach the bridge meanwhile), the bridge's
// Stop (which delivers the result, and the client may interrupt from it) or
// the registration of the result callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "host/ImageEnhanceServerRet.h"
#include "pipeline/IIpsRequestGenerator.h"
#include "pipeline/QirLoadReqeustInfo.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace ImageEnhance {
class IpsBridge;
class IpsFrame;
class IpsSession;
}  // namespace ImageEnhance

namespace Ips {
class IMsgHandler;
class MsgQueue;
}  // namespace Ips

class IpsController {
public:
    using ResultCallback = std::function<void(ImageEnhance::ImageEnhanceServerRet &)>;

    static constexpr const char *CONFIG_PATH = "/chip_prod/etc/camera/stage_capture/config.xml";
    static constexpr const char *INIT_FILE_PATH = "/data/vendor/camera/ppdatas/init";
    static constexpr const char *CLIENT_NAME = "QirCapture";
    static constexpr uint64_t DEFAULT_DELAY_TIME_NS = 15000000000ULL;

    static IpsController &GetInstance();

    // Public so that a test can build a controller that reads the
    // configuration as the test wrote it; the service uses GetInstance().
    IpsController();
    // Stops the release queue before anything its task reaches goes away.
    ~IpsController();
    IpsController(const IpsController &) = delete;
    IpsController &operator=(const IpsController &) = delete;

    // 0 ready, 1 aborted (the abort came after the request), -1 failure.
    int32_t Init(std::shared_ptr<IIpsRequestGenerator> generator, uint64_t timestamp, ResultCallback callback)
        EXCLUDES(m_mutex);
    // 0 running, 1 aborted, 2 paused, -1 failure.
    int32_t Start() EXCLUDES(m_mutex);
    // 0 all frames done, 1 aborted, 2 paused, -1 failure.
    int32_t Process() EXCLUDES(m_mutex);
    // 0, or -1 when the bridge refuses to stop.
    int32_t Stop() EXCLUDES(m_mutex);
    // Always 0; queues the delayed release of the session.
    int32_t Uninit() EXCLUDES(m_mutex);
    void Abort(unsigned long timestamp) EXCLUDES(m_mutex);
    // Initialises the server from the init file.
    int32_t InitServer();

    uint64_t GetDelayTimeNs() const { return m_delayTime; }

private:
    // What one step of a run works with, taken under m_mutex.
    struct RunView {
        std::shared_ptr<IIpsRequestGenerator> generator;
        std::shared_ptr<ImageEnhance::IpsSession> session;
        std::shared_ptr<ImageEnhance::IpsBridge> bridge;
    };

    void GetDelayTime();
    // Consumes a pending abort: true (and `line` logged, when given) if one came.
    bool TakeAbort(const char *line) REQUIRES(m_mutex);
    int32_t InitMessageQueue() EXCLUDES(m_mutex);
    int32_t InitSessionAndBridge(int32_t deviceId, ResultCallback callback) EXCLUDES(m_mutex);
    int32_t LoadRequest(IIpsRequestGenerator::DataCollection &item, IIpsRequestGenerator::RetStatus status)
        REQUIRES(m_mutex);
    static int32_t LoadRequestTo(const RunView &run, IIpsRequestGenerator::DataCollection &item,
                                 IIpsRequestGenerator::RetStatus status);
    std::pair<int32_t, bool> ProcessCore() EXCLUDES(m_mutex);
    static void FillRequestInfo(IIpsRequestGenerator::DataCollection &item, QirLoadReqeustInfo &info);
    // Hands a frame to the bridge and counts it; false when the bridge refused.
    bool TransformFrame(ImageEnhance::IpsBridge &bridge, std::shared_ptr<ImageEnhance::IpsFrame> frame)
        EXCLUDES(m_mutex);
    void ReleaseSession(int32_t deviceId) EXCLUDES(m_mutex);
    void DropSession() REQUIRES(m_mutex);
    int32_t StopGenerator(int32_t ret) REQUIRES(m_mutex);

    std::shared_ptr<IIpsRequestGenerator> m_dataGenerator GUARDED_BY(m_mutex);
    std::shared_ptr<ImageEnhance::IpsSession> m_session GUARDED_BY(m_mutex);
    std::shared_ptr<ImageEnhance::IpsBridge> m_bridge GUARDED_BY(m_mutex);
    platform::Mutex m_mutex;
    bool m_aborted GUARDED_BY(m_mutex) = false;
    uint64_t m_abortTimestamp GUARDED_BY(m_mutex) = 0;
    int32_t m_deviceId GUARDED_BY(m_mutex) = -1;
    std::shared_ptr<Ips::MsgQueue> m_msgQueue GUARDED_BY(m_mutex);
    bool m_status GUARDED_BY(m_mutex) = false;
    std::shared_ptr<Ips::IMsgHandler> m_releaseHandler GUARDED_BY(m_mutex);
    // Set once at construction.
    uint64_t m_delayTime = DEFAULT_DELAY_TIME_NS;
    std::shared_ptr<ImageEnhance::IpsFrame> m_firstFrame GUARDED_BY(m_mutex);
    int32_t m_frameCount GUARDED_BY(m_mutex) = 0;
};
