#pragma once

// Request generators and items of the pipeline tests that a stored capture
// cannot give: scripted statuses (pauses, failures), buffers at known
// addresses.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "common/QirBuffer.h"
#include "host/IpsFrame.h"
#include "pipeline/IpsRequestGeneratorBase.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "serialize/QireCaptureRequest.h"

namespace testsupport {

using RetStatus = IIpsRequestGenerator::RetStatus;

// A buffer at a fixed address, so the published record can be checked word by word.
class FixedBuffer : public QirBuffer {
public:
    explicit FixedBuffer(uint32_t size) : m_bytes(size, 0x5a) {}
    void *GetAddr() override { return m_bytes.data(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    uint64_t Addr() { return reinterpret_cast<uint64_t>(m_bytes.data()); }

private:
    std::vector<uint8_t> m_bytes;
};

// Produces the items it was given, in order.
class ScriptedGenerator : public IpsRequestGeneratorBase {
public:
    ScriptedGenerator(uint64_t reqId, int32_t deviceId, std::vector<Item> items)
        : m_reqId(reqId), m_items(std::move(items))
    {
        m_qirRequest = std::make_shared<ImageEnhance::QireCaptureRequest>();
        m_qirRequest->m_deviceId = deviceId;
    }
    ~ScriptedGenerator() override { (void)Stop(); }

    uint64_t GetReqId() const override { return m_reqId; }
    int32_t OnStart() override { return 0; }
    // Item `index` is produced only after Release(), so that the consumer has
    // taken the ones before it (a pause or a failure drops queued items).
    void HoldAt(size_t index) { m_holdAt = index; }
    void Release() { m_release.set_value(); }
    Item GenerateData() override
    {
        if (m_next == m_holdAt) {
            m_release.get_future().wait();
        }
        {
            platform::MutexLock lock(m_countMutex);
            ++m_produced;
            m_countCond.NotifyAll();
        }
        if (m_next == m_items.size()) {
            return Item(RetStatus::FINISHED, DataCollection());
        }
        return m_items[m_next++];
    }
    void OnStop() override
    {
        platform::MutexLock lock(m_countMutex);
        m_stopped = true;
        m_countCond.NotifyAll();
    }

    // Waits until the production thread has run OnStop; false at the deadline.
    bool WaitOnStop(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        platform::MutexLock lock(m_countMutex);
        while (!m_stopped) {
            if (!m_countCond.WaitUntil(lock, deadline)) {
                return m_stopped;
            }
        }
        return true;
    }

    // Waits until GenerateData has been called `count` times; false at the deadline.
    bool WaitProduced(size_t count, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        platform::MutexLock lock(m_countMutex);
        while (m_produced < count) {
            if (!m_countCond.WaitUntil(lock, deadline)) {
                return m_produced >= count;
            }
        }
        return true;
    }

private:
    const uint64_t m_reqId;
    std::vector<Item> m_items;
    size_t m_next = 0;
    size_t m_holdAt = SIZE_MAX;
    std::promise<void> m_release;
    platform::Mutex m_countMutex;
    platform::CondVar m_countCond;
    size_t m_produced GUARDED_BY(m_countMutex) = 0;
    bool m_stopped GUARDED_BY(m_countMutex) = false;
};

inline std::shared_ptr<ImageEnhance::IpsFrame> GreyFrame(int32_t deviceId, uint8_t value)
{
    std::vector<uint8_t> pixels(16 * 8, value);
    return ImageEnhance::IpsFrame::Create(ImageEnhance::IpsPixelFormat::GREY8, 16, 8, pixels.data(), pixels.size(),
                                          deviceId);
}

inline IIpsRequestGenerator::Item FrameItem(RetStatus status, int32_t deviceId, uint8_t value)
{
    IIpsRequestGenerator::DataCollection item;
    item.frame = GreyFrame(deviceId, value);
    return {status, item};
}

// `count` frame items, the last one FINISHED, each of its own grey value.
inline std::vector<IIpsRequestGenerator::Item> FrameItems(int32_t deviceId, size_t count)
{
    std::vector<IIpsRequestGenerator::Item> items;
    for (size_t i = 0; i < count; ++i) {
        items.push_back(FrameItem(i + 1 == count ? RetStatus::FINISHED : RetStatus::OK, deviceId,
                                  static_cast<uint8_t>(10 * (i + 1))));
    }
    return items;
}

}  // namespace testsupport
