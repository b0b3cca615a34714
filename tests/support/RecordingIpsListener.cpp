/*
 * Stores each listener call in order and lets a test wait until a given number has come. Both
 * callbacks go through Add, which appends under m_mutex and notifies the condition that
 * WaitForCalls sleeps on.
 */
#include "tests/support/RecordingIpsListener.h"

namespace testsupport {

void RecordingIpsListener::OnFlashStateChanged(QIRReqType type, uint32_t status)
{
    Add(Call{Kind::FLASH_STATE, type, status});
}

void RecordingIpsListener::OnDeferProcSvrChanged(uint32_t status)
{
    // This callback carries no request type; CAP merely fills the field and says nothing about the
    // call.
    Add(Call{Kind::DEFER_PROC_SVR, QIRReqType::CAP, status});
}

void RecordingIpsListener::Add(const Call &call)
{
    platform::MutexLock lock(m_mutex);
    m_calls.push_back(call);
    m_cond.NotifyAll();
}

std::vector<RecordingIpsListener::Call> RecordingIpsListener::Calls() const
{
    platform::MutexLock lock(m_mutex);
    return m_calls;
}

size_t RecordingIpsListener::Count(Kind kind) const
{
    platform::MutexLock lock(m_mutex);
    size_t count = 0;
    for (const Call &call : m_calls) {
        count += (call.kind == kind) ? 1 : 0;
    }
    return count;
}

testing::AssertionResult RecordingIpsListener::WaitForCalls(size_t n, std::chrono::milliseconds timeout) const
{
    // One deadline for the whole wait, however many calls wake it before the n-th.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::MutexLock lock(m_mutex);
    // Counts calls of both kinds together, including those stored before the wait began.
    while (m_calls.size() < n) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << n
                                               << " listener calls, got " << m_calls.size();
        }
        m_cond.WaitUntil(lock, deadline);
    }
    return testing::AssertionSuccess();
}

void RecordingIpsListener::Clear()
{
    platform::MutexLock lock(m_mutex);
    m_calls.clear();
}

}  // namespace testsupport
