#pragma once

// A capture host listener that records every call with its arguments, in
// order, and lets a test wait for the n-th one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "image_enhance/IImageEnhanceIpsListener.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace testsupport {

class RecordingIpsListener : public IImageEnhanceIpsListener {
public:
    enum class Kind { FLASH_STATE, DEFER_PROC_SVR };

    struct Call {
        Kind kind;
        QIRReqType type = QIRReqType::CAP;  // FLASH_STATE
        uint32_t status = 0;
    };

    void OnFlashStateChanged(QIRReqType type, uint32_t status) override EXCLUDES(m_mutex);
    void OnDeferProcSvrChanged(uint32_t status) override EXCLUDES(m_mutex);

    std::vector<Call> Calls() const EXCLUDES(m_mutex);
    size_t Count(Kind kind) const EXCLUDES(m_mutex);
    // Fails naming how many calls came in the time waited.
    testing::AssertionResult WaitForCalls(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
        EXCLUDES(m_mutex);
    void Clear() EXCLUDES(m_mutex);

private:
    void Add(const Call &call) EXCLUDES(m_mutex);

    mutable platform::Mutex m_mutex;
    mutable platform::CondVar m_cond;
    std::vector<Call> m_calls GUARDED_BY(m_mutex);
};

}  // namespace testsupport
