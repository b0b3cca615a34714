#pragma once

// A server bridge of one device and client: one run at a time. Start opens a
// run, TransformFrame merges each frame into the run (per-byte mean of all
// frames, rounded to nearest, over 8-bit grey or NV21 planes alike), Stop
// ends it and, when every frame went through and no Abort came, delivers
// exactly one result record through the client's registered callback on the
// bridge's result thread (see IpsResultThread) before Stop returns. Abort may come from any thread: a
// transform in progress returns promptly with -1, and so does every further
// transform of the run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/ImageEnhanceServerRet.h"
#include "host/ips-server/IpsFrameFormat.h"
#include "host/ips-server/IpsMergeSums.h"
#include "host/ips-server/IpsResultThread.h"
#include "image_enhance/Export.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace ImageEnhance {

class IpsFrame;
class IpsServerCore;

class IPS_EXPORT IpsBridge {
public:
    IpsBridge(IpsServerCore &core, const std::string &clientName, int32_t deviceId);
    virtual ~IpsBridge();
    IpsBridge(const IpsBridge &) = delete;
    IpsBridge &operator=(const IpsBridge &) = delete;

    // The slots are those of a server built elsewhere: 0 and 1 the
    // destructor pair, 4 Start, 5 Stop, 6 TransformFrame, 9 Abort. Slots 2,
    // 3, 7 and 8 belong to bridge operations the system never calls; each
    // refuses with -1.
    virtual int32_t ReservedSlot2();
    virtual int32_t ReservedSlot3();
    virtual int32_t Start() EXCLUDES(m_mutex);
    virtual int32_t Stop() EXCLUDES(m_mutex);
    virtual int32_t TransformFrame(std::shared_ptr<IpsFrame> frame) EXCLUDES(m_mutex);
    virtual int32_t ReservedSlot7();
    virtual int32_t ReservedSlot8();
    virtual int32_t Abort() EXCLUDES(m_mutex);

private:
    // Waits out the frame latency, or forever for a hang; false when the run
    // was aborted or stopped meanwhile.
    bool WaitFrameTime(platform::MutexLock &lock, bool hang, std::chrono::milliseconds latency) REQUIRES(m_mutex);
    int32_t Accumulate(const IpsFrame &frame) REQUIRES(m_mutex);
    // Reads one byte of each page of the frame, as the touch-only switch asks.
    void Touch(const IpsFrame &frame) REQUIRES(m_mutex);
    // Builds the run's result record; false when the run owes none.
    bool FinishRun(ImageEnhanceServerRet &ret, bool answerFailed) REQUIRES(m_mutex);
    void ResetRun() REQUIRES(m_mutex);
    void Deliver(ImageEnhanceServerRet &ret) EXCLUDES(m_mutex);

    IpsServerCore &m_core;
    const std::string m_clientName;
    const int32_t m_deviceId;

    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    bool m_running GUARDED_BY(m_mutex) = false;
    bool m_aborted GUARDED_BY(m_mutex) = false;
    bool m_failed GUARDED_BY(m_mutex) = false;
    // Changes with every Start and Stop, so a waiting transform notices that
    // its run ended even if a new one began.
    uint64_t m_generation GUARDED_BY(m_mutex) = 0;
    uint32_t m_frameIndex GUARDED_BY(m_mutex) = 0;
    uint32_t m_merged GUARDED_BY(m_mutex) = 0;
    IpsPixelFormat m_format GUARDED_BY(m_mutex) = IpsPixelFormat::GREY8;
    uint32_t m_width GUARDED_BY(m_mutex) = 0;
    uint32_t m_height GUARDED_BY(m_mutex) = 0;
    uint64_t m_size GUARDED_BY(m_mutex) = 0;
    // Kept from run to run of the bridge; freed with it.
    IpsMergeSums m_sums GUARDED_BY(m_mutex);
    // The run's frames were only touched; it names no output.
    bool m_touchOnly GUARDED_BY(m_mutex) = false;
    // What touching read, kept so that the reads are not optimised away.
    uint8_t m_touched GUARDED_BY(m_mutex) = 0;
    // The last run's mean, whose buffer the next run of the same size
    // overwrites instead of allocating and zeroing a new one.
    std::vector<uint8_t> m_meanPixels GUARDED_BY(m_mutex);
    // Last: joined before anything else of the bridge goes.
    IpsResultThread m_resultThread;
};

}  // namespace ImageEnhance
