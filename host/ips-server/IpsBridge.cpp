/*
 * Averages the frames of a run, or in touch-only mode merely reads them, and hands a result record
 * to the client's callback. Start opens a run, TransformFrame takes one frame at a time, and Stop
 * closes the run, builds the record and delivers it. The run's state is guarded by m_mutex; a
 * frame waiting out its latency lets go of it through m_cond, so Stop or Abort can get in from
 * another thread. An aborted, failed or empty run delivers no record.
 */
#include "host/ips-server/IpsBridge.h"

#include <chrono>
#include <cstring>
#include <new>

#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsServerCore.h"
#include "platform/Log.h"

namespace ImageEnhance {

IpsBridge::IpsBridge(IpsServerCore &core, const std::string &clientName, int32_t deviceId)
    : m_core(core), m_clientName(clientName), m_deviceId(deviceId)
{
}

IpsBridge::~IpsBridge() = default;

int32_t IpsBridge::ReservedSlot2()
{
    return -1;
}

int32_t IpsBridge::ReservedSlot3()
{
    return -1;
}

int32_t IpsBridge::ReservedSlot7()
{
    return -1;
}

int32_t IpsBridge::ReservedSlot8()
{
    return -1;
}

int32_t IpsBridge::Start()
{
    // Recorded before the state is checked, so refused calls are recorded too; a true result means
    // the operation is switched to fail.
    if (m_core.Record(IpsOp::BRIDGE_START, m_deviceId, m_clientName)) {
        IPS_LOGE("bridge Start switched to fail for %{public}d", m_deviceId);
        return -1;
    }
    platform::MutexLock lock(m_mutex);
    if (m_running) {
        IPS_LOGE("bridge of %{public}d already started", m_deviceId);
        return -1;
    }
    ResetRun();
    m_running = true;
    ++m_generation;
    return 0;
}

int32_t IpsBridge::TransformFrame(std::shared_ptr<IpsFrame> frame)
{
    const bool failOp = m_core.Record(IpsOp::TRANSFORM_FRAME, m_deviceId, m_clientName);
    const IpsRunSwitches switches = m_core.RunSwitches();
    IPS_CHECK_RETURN_RET(frame == nullptr, -1);
    platform::MutexLock lock(m_mutex);
    if (!m_running) {
        IPS_LOGE("bridge of %{public}d not started", m_deviceId);
        return -1;
    }
    // Counted before the checks below, so a refused frame uses up its position as well. With
    // failFrame 2 the third frame of the run fails; -1 matches none.
    const uint32_t index = m_frameIndex++;
    if (m_aborted) {
        IPS_LOGE("bridge of %{public}d aborted, frame %{public}u refused", m_deviceId, index);
        return -1;
    }
    if (failOp || (switches.failFrame >= 0 && index == static_cast<uint32_t>(switches.failFrame))) {
        IPS_LOGE("frame %{public}u of %{public}d switched to fail", index, m_deviceId);
        m_failed = true;
        return -1;
    }
    if (!WaitFrameTime(lock, switches.neverAnswer, switches.latency)) {
        IPS_LOGE("frame %{public}u of %{public}d interrupted", index, m_deviceId);
        m_failed = true;
        return -1;
    }
    if (switches.touchOnly) {
        Touch(*frame);
        return 0;
    }
    return Accumulate(*frame);
}

// Reads one byte per 4096 instead of merging: a frame of 10000 bytes is read at offsets 0, 4096
// and 8192. The volatile pointer keeps the compiler from dropping the reads.
void IpsBridge::Touch(const IpsFrame &frame)
{
    constexpr uint64_t PAGE = 4096;
    const volatile uint8_t *pixels = frame.Data();
    uint8_t sink = 0;
    for (uint64_t i = 0; i < frame.Size(); i += PAGE) {
        sink = static_cast<uint8_t>(sink + pixels[i]);
    }
    m_touched = static_cast<uint8_t>(m_touched + sink);
    if (m_merged == 0) {
        m_format = frame.Format();
        m_size = frame.Size();
    }
    ++m_merged;
    m_touchOnly = true;
}

// Called with m_mutex held through lock, which the waits release. True means that the latency
// passed and the same run is still open.
bool IpsBridge::WaitFrameTime(platform::MutexLock &lock, bool hang, std::chrono::milliseconds latency)
{
    // Start and Stop each raise the generation. A frame that began waiting at 5 finds 6 after a
    // Stop and 7 after a restart, so it gives up even if m_running is true again when it wakes.
    const uint64_t generation = m_generation;
    if (hang) {
        while (m_running && !m_aborted && m_generation == generation) {
            m_cond.Wait(lock);
        }
        return false;
    }
    // One fixed deadline, so early wakeups do not lengthen the wait; a latency of 0 skips the
    // loop.
    const auto deadline = std::chrono::steady_clock::now() + latency;
    while (m_running && !m_aborted && m_generation == generation && std::chrono::steady_clock::now() < deadline) {
        m_cond.WaitUntil(lock, deadline);
    }
    return m_running && !m_aborted && m_generation == generation;
}

int32_t IpsBridge::Accumulate(const IpsFrame &frame)
{
    // The first merged frame sizes the sums and sets the format, width and height that later
    // frames are compared with; a mismatch fails the whole run.
    if (m_merged == 0) {
        if (!m_sums.Reset(frame.Size())) {
            IPS_LOGE("alloc merge buffer of %{public}lu bytes failed", static_cast<unsigned long>(frame.Size()));
            m_failed = true;
            return -1;
        }
        m_format = frame.Format();
        m_width = frame.Width();
        m_height = frame.Height();
        m_size = frame.Size();
    } else if (frame.Format() != m_format || frame.Width() != m_width || frame.Height() != m_height) {
        IPS_LOGE(
            "frame %{public}ux%{public}u format %{public}u does not match the run's %{public}ux%{public}u "
            "format %{public}u",
            frame.Width(), frame.Height(), static_cast<uint32_t>(frame.Format()), m_width, m_height,
            static_cast<uint32_t>(m_format));
        m_failed = true;
        return -1;
    }
    m_sums.Add(frame.Data());
    ++m_merged;
    return 0;
}

int32_t IpsBridge::Stop()
{
    const bool failOp = m_core.Record(IpsOp::BRIDGE_STOP, m_deviceId, m_clientName);
    const IpsRunSwitches switches = m_core.RunSwitches();
    ImageEnhanceServerRet ret{};
    bool deliver = false;
    {
        platform::MutexLock lock(m_mutex);
        if (!m_running) {
            IPS_LOGE("bridge of %{public}d not started", m_deviceId);
            return -1;
        }
        m_running = false;
        ++m_generation;
        m_cond.NotifyAll();
        // A refused Stop leaves the run without a result: the client treats
        // the run as failed and must not also see it succeed.
        deliver = !failOp && FinishRun(ret, switches.answerFailed);
        // FinishRun reads the run's flags and counters, so they are cleared only after it.
        ResetRun();
    }
    // The callback runs on another thread while this one waits for it; with m_mutex still held, a
    // callback that calls Start would deadlock.
    if (deliver) {
        Deliver(ret);
    }
    if (failOp) {
        IPS_LOGE("bridge Stop switched to fail for %{public}d", m_deviceId);
        return -1;
    }
    return 0;
}

bool IpsBridge::FinishRun(ImageEnhanceServerRet &ret, bool answerFailed)
{
    // Tested first, so such a run stays silent even when answerFailed is on.
    if (m_aborted || m_failed || m_merged == 0) {
        IPS_LOGI("run of %{public}d ends without result: aborted %{public}d failed %{public}d frames %{public}u",
                 m_deviceId, m_aborted ? 1 : 0, m_failed ? 1 : 0, m_merged);
        return false;
    }
    if (answerFailed) {
        ret = ImageEnhanceServerRet{1, 0, 0, 0};
        return true;
    }
    // Touched frames leave no merged pixels to store, so the record carries the format and size
    // with id 0.
    if (m_touchOnly) {
        ret = ImageEnhanceServerRet{0, static_cast<uint32_t>(m_format), m_size, 0};
        return true;
    }
    IpsOutput output;
    output.deviceId = m_deviceId;
    output.format = m_format;
    output.width = m_width;
    output.height = m_height;
    output.frameCount = m_merged;
    // Zeroes only what the last run's buffer lacks; the mean overwrites it all.
    output.pixels.swap(m_meanPixels);
    output.pixels.resize(m_size);
    const bool averaged = m_sums.Mean(output.pixels.data());
    const uint64_t id = averaged ? m_core.StoreOutput(output) : 0;
    // Swapped back whether or not the averaging worked, so that the next run can reuse the buffer.
    m_meanPixels.swap(output.pixels);
    if (!averaged) {
        IPS_LOGE("merge totals of %{public}lu bytes not allocated, run of %{public}d ends without result",
                 static_cast<unsigned long>(m_size), m_deviceId);
        return false;
    }
    ret = ImageEnhanceServerRet{0, static_cast<uint32_t>(m_format), m_size, id};
    return true;
}

// Expects m_mutex to be held. m_format and m_sums may stay as they are: with m_merged at 0, the
// next frame taken sets the format, and Accumulate resets the sums.
void IpsBridge::ResetRun()
{
    m_aborted = false;
    m_failed = false;
    m_frameIndex = 0;
    m_merged = 0;
    m_width = 0;
    m_height = 0;
    m_size = 0;
    m_touchOnly = false;
}

void IpsBridge::Deliver(ImageEnhanceServerRet &ret)
{
    IpsResultCallback callback = m_core.FindCallback(m_clientName, m_deviceId);
    if (!callback) {
        IPS_LOGE("no callback of %{public}s for %{public}d, result dropped", m_clientName.c_str(), m_deviceId);
        return;
    }
    // Results come from a thread of the server, as on a device; the record
    // arrives, and the callback finishes, before Stop returns.
    if (!m_resultThread.Deliver(callback, ret)) {
        IPS_LOGE("result thread for %{public}d not created, result dropped", m_deviceId);
    }
}

int32_t IpsBridge::Abort()
{
    m_core.Record(IpsOp::BRIDGE_ABORT, m_deviceId, m_clientName);
    platform::MutexLock lock(m_mutex);
    // m_running stays set, so the client still ends the run with Stop, which then delivers
    // nothing. Until the flag is reset, further frames are refused.
    m_aborted = true;
    m_cond.NotifyAll();
    return 0;
}

}  // namespace ImageEnhance
