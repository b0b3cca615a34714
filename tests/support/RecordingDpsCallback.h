#pragma once

// A deferred-processing client that records every callback with its
// arguments, in order, and lets a test wait for the n-th one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "image_enhance/IImageEnhanceDpsCallback.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace testsupport {

class RecordingDpsCallback : public IImageEnhanceDpsCallback {
public:
    enum class Kind { PROCESS_DONE, STATUS_CHANGED, ERROR };

    struct Call {
        Kind kind;
        std::string imageId;    // PROCESS_DONE, ERROR
        uint64_t result = 0;    // PROCESS_DONE
        bool degraded = false;  // PROCESS_DONE
        uint32_t status = 0;    // STATUS_CHANGED
        int32_t code = 0;       // ERROR
    };

    void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) override EXCLUDES(m_mutex);
    void OnStatusChanged(uint32_t status) override EXCLUDES(m_mutex);
    void OnError(const std::string &imageId, int32_t code) override EXCLUDES(m_mutex);

    std::vector<Call> Calls() const EXCLUDES(m_mutex);
    std::vector<Call> Calls(Kind kind) const EXCLUDES(m_mutex);
    size_t Count(Kind kind) const EXCLUDES(m_mutex);
    // Succeeds once at least n calls (of any kind, or of one kind) arrived;
    // fails naming how many came in the time waited.
    testing::AssertionResult WaitForCalls(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
        EXCLUDES(m_mutex);
    testing::AssertionResult WaitForCalls(Kind kind, size_t n,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
        EXCLUDES(m_mutex);
    void Clear() EXCLUDES(m_mutex);

private:
    void Add(Call call) EXCLUDES(m_mutex);
    size_t CountLocked(const Kind *kind) const REQUIRES(m_mutex);
    testing::AssertionResult WaitLocked(const Kind *kind, size_t n, std::chrono::milliseconds timeout) const
        EXCLUDES(m_mutex);

    mutable platform::Mutex m_mutex;
    mutable platform::CondVar m_cond;
    std::vector<Call> m_calls GUARDED_BY(m_mutex);
};

}  // namespace testsupport
