#pragma once

// The production side shared by request generators: a thread that runs
// OnStart, GenerateData until a terminal status and OnStop, and a queue that
// hands the items to the consumer (the IPS controller's thread). The queue
// holds at most READ_AHEAD items: each item carries a whole frame, so the
// producer waits for the consumer instead of reading the capture into memory.
// The thread is the parked ProductionThread, taken at Start and parked again
// at Stop, not one created per run.
//
// Lock order: m_mutex is a leaf; no call into a subclass runs under it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "common/QIRDefines.h"
#include "pipeline/IIpsRequestGenerator.h"
#include "pipeline/ProductionThread.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

class IpsRequestGeneratorBase : public IIpsRequestGenerator {
public:
    // The production thread's name, as the thread seam sees it.
    static constexpr const char *THREAD_NAME = ProductionThread::THREAD_NAME;

    IpsRequestGeneratorBase() = default;
    // Stops a production thread that still runs.
    ~IpsRequestGeneratorBase() override;
    IpsRequestGeneratorBase(const IpsRequestGeneratorBase &) = delete;
    IpsRequestGeneratorBase &operator=(const IpsRequestGeneratorBase &) = delete;

    // Items produced ahead of the consumer. Two keep the next frame ready
    // while the server works on one; more only cost memory.
    static constexpr size_t READ_AHEAD = 2;

    int32_t Start() override EXCLUDES(m_mutex);
    int32_t Stop() override EXCLUDES(m_mutex);
    std::shared_ptr<ImageEnhance::QireCaptureRequest> GetQirRequest() const override { return m_qirRequest; }
    // A terminal status, once taken, is returned to every later call.
    Item GetData() override EXCLUDES(m_mutex);

protected:
    // Loads and decodes the stored record of the request: 0, or 1 on failure
    // (the generator then holds no record).
    int32_t InitQirRequest(QIRReqType type, uint64_t requestId);

    // Written before Start, only read while the thread runs.
    std::shared_ptr<ImageEnhance::QireCaptureRequest> m_qirRequest;

private:
    void AsyncProcess() EXCLUDES(m_mutex);
    // Stop's request to the producing loop.
    void RequestStop() EXCLUDES(m_mutex);
    // Appends an item (dropping what is queued when `discard`) and wakes the
    // consumer; waits for room first unless it discards. An item that finds
    // Stop under way is dropped.
    void Push(Item item, bool discard) EXCLUDES(m_mutex);

    // Touched only by the consumer's thread (Start, Stop, destructor).
    std::unique_ptr<ProductionThread> m_thread;
    platform::Mutex m_mutex;
    // Wakes the consumer for an item.
    platform::CondVar m_dataCond;
    // Signalled when the consumer takes an item or Stop begins.
    platform::CondVar m_roomCond;
    std::deque<Item> m_dataQueue GUARDED_BY(m_mutex);
    RetStatus m_lastStatus GUARDED_BY(m_mutex) = RetStatus::OK;
    // Read by the producing loop without the lock; set under it, so that a
    // producer about to wait for room cannot miss it.
    std::atomic<bool> m_stopFlag{false};
};
