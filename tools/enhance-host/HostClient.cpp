/*
 * Collects callbacks under one mutex and wakes whoever waits for final outcomes. Both
 * OnProcessDone and OnError build an ImageOutcome and pass it to AddFinal, which keeps the first
 * per image id. Readers get copies, so they hold no reference into the guarded vectors.
 */
#include "tools/enhance-host/HostClient.h"

#include <algorithm>

namespace enhancehost {

void HostClient::AddFinal(ImageOutcome outcome)
{
    platform::MutexLock lock(m_mutex);
    bool known = std::any_of(m_finals.begin(), m_finals.end(),
                             [&outcome](const ImageOutcome &final) { return final.imageId == outcome.imageId; });
    if (known) {
        return;
    }
    m_finals.push_back(std::move(outcome));
    m_changed.NotifyAll();
}

void HostClient::OnProcessDone(const std::string &imageId, uint64_t result, bool degraded)
{
    ImageOutcome outcome;
    outcome.imageId = imageId;
    outcome.done = true;
    outcome.result = result;
    outcome.degraded = degraded;
    // Stamped before the lock is taken, so waiting for the mutex does not delay the recorded
    // arrival.
    outcome.at = std::chrono::steady_clock::now();
    AddFinal(std::move(outcome));
}

void HostClient::OnError(const std::string &imageId, int32_t code)
{
    ImageOutcome outcome;
    outcome.imageId = imageId;
    outcome.code = code;
    outcome.at = std::chrono::steady_clock::now();
    AddFinal(std::move(outcome));
}

void HostClient::OnStatusChanged(uint32_t status)
{
    // No notification here: WaitForFinals depends on m_finals alone.
    platform::MutexLock lock(m_mutex);
    m_statusChanges.push_back(status);
}

std::vector<ImageOutcome> HostClient::WaitForFinals(size_t seen, std::chrono::steady_clock::time_point deadline)
{
    platform::MutexLock lock(m_mutex);
    // With seen = 2 this waits for a third final. The count is checked again after a wait that
    // reports false, so a final arriving right at the deadline does not count as a timeout.
    while (m_finals.size() <= seen) {
        if (!m_changed.WaitUntil(lock, deadline) && m_finals.size() <= seen) {
            break;
        }
    }
    return m_finals;
}

std::vector<ImageOutcome> HostClient::Finals() const
{
    platform::MutexLock lock(m_mutex);
    return m_finals;
}

std::vector<uint32_t> HostClient::StatusChanges() const
{
    platform::MutexLock lock(m_mutex);
    return m_statusChanges;
}

}  // namespace enhancehost
