/*
 * Stores each client callback as a Call and wakes the threads that wait for it. The three
 * callbacks fill in their own fields and pass the Call to Add, which appends it under m_mutex;
 * queries copy or count under the same mutex. Both WaitForCalls forms end in WaitLocked, which
 * counts what is stored since the last Clear, so calls that came before the wait count too.
 */
#include "tests/support/RecordingDpsCallback.h"

#include <utility>

namespace testsupport {

void RecordingDpsCallback::OnProcessDone(const std::string &imageId, uint64_t result, bool degraded)
{
    Call call{Kind::PROCESS_DONE, imageId};
    call.result = result;
    call.degraded = degraded;
    Add(std::move(call));
}

void RecordingDpsCallback::OnStatusChanged(uint32_t status)
{
    Call call{Kind::STATUS_CHANGED, ""};
    call.status = status;
    Add(std::move(call));
}

void RecordingDpsCallback::OnError(const std::string &imageId, int32_t code)
{
    Call call{Kind::ERROR, imageId};
    call.code = code;
    Add(std::move(call));
}

void RecordingDpsCallback::Add(Call call)
{
    platform::MutexLock lock(m_mutex);
    m_calls.push_back(std::move(call));
    // Wakes all waiters, since each may wait for another kind or number.
    m_cond.NotifyAll();
}

std::vector<RecordingDpsCallback::Call> RecordingDpsCallback::Calls() const
{
    platform::MutexLock lock(m_mutex);
    return m_calls;
}

std::vector<RecordingDpsCallback::Call> RecordingDpsCallback::Calls(Kind kind) const
{
    platform::MutexLock lock(m_mutex);
    std::vector<Call> calls;
    for (const Call &call : m_calls) {
        if (call.kind == kind) {
            calls.push_back(call);
        }
    }
    return calls;
}

size_t RecordingDpsCallback::Count(Kind kind) const
{
    platform::MutexLock lock(m_mutex);
    // CountLocked expects the mutex to be held, so that WaitLocked can count between its waits
    // without locking again.
    return CountLocked(&kind);
}

size_t RecordingDpsCallback::CountLocked(const Kind *kind) const
{
    // A null kind stands for calls of any kind.
    if (kind == nullptr) {
        return m_calls.size();
    }
    size_t count = 0;
    for (const Call &call : m_calls) {
        count += (call.kind == *kind) ? 1 : 0;
    }
    return count;
}

testing::AssertionResult RecordingDpsCallback::WaitForCalls(size_t n, std::chrono::milliseconds timeout) const
{
    return WaitLocked(nullptr, n, timeout);
}

testing::AssertionResult RecordingDpsCallback::WaitForCalls(Kind kind, size_t n,
                                                            std::chrono::milliseconds timeout) const
{
    return WaitLocked(&kind, n, timeout);
}

testing::AssertionResult RecordingDpsCallback::WaitLocked(const Kind *kind, size_t n,
                                                          std::chrono::milliseconds timeout) const
{
    // Fixed once, so wake-ups by calls that don't complete the count can't prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::MutexLock lock(m_mutex);
    while (CountLocked(kind) < n) {
        // Reached only when the count is still short: calls that arrived by the deadline succeed
        // even if the thread wakes late, and a zero timeout checks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << n << " client callbacks"
                                               << (kind != nullptr ? " of the kind" : "") << ", got "
                                               << CountLocked(kind);
        }
        m_cond.WaitUntil(lock, deadline);
    }
    return testing::AssertionSuccess();
}

void RecordingDpsCallback::Clear()
{
    platform::MutexLock lock(m_mutex);
    // Later waits count from zero: after three calls and a Clear, waiting for one needs a new
    // call.
    m_calls.clear();
}

}  // namespace testsupport
