/*
 * Keeps the server's shared state under one mutex and hands out copies or shared pointers, never
 * references into its containers. Calls enter through Record, which counts them, wakes waiting
 * tests and reports the failure switch. LoadRequest leaves a device's last request id here, and
 * StoreOutput later stamps it on the output of a run. Objects that may run foreign code when
 * destroyed are moved out under the lock and released after it, because the mutex is taken again
 * by whatever calls back in.
 */
#include "host/ips-server/IpsServerCore.h"

#include <utility>

#include "host/ips-server/IpsOutputDirectory.h"
#include "host/ips-server/IpsSession.h"
#include "platform/Log.h"

namespace ImageEnhance {
namespace {

// One bit per operation in the 32-bit m_failOps: BRIDGE_ABORT is 14 and gives 0x4000. The shift is
// only defined for values below 32, which limits how far IpsOp can grow.
uint32_t OpBit(IpsOp op)
{
    return 1u << static_cast<uint32_t>(op);
}

// Appends while recording, dropping the oldest beyond the bound.
template <class T>
void Keep(bool recording, std::deque<T> &records, T record, size_t bound)
{
    if (!recording) {
        return;
    }
    records.push_back(std::move(record));
    // With a bound of 32, the 33rd record pushes out the first, so the size never stays above the
    // bound once the lock is released.
    while (records.size() > bound) {
        records.pop_front();
    }
}

}  // namespace

void IpsServerCore::Reset()
{
    // Sessions and callbacks are released outside the lock: a callback may
    // own objects whose destructors call back into the server.
    std::map<int32_t, std::shared_ptr<IpsSession>> sessions;
    std::map<std::pair<std::string, int32_t>, IpsResultCallback> callbacks;
    {
        // The inner block ends the lock before the two maps above go out of scope; the swaps below
        // only exchange contents and destroy no session or callback.
        platform::MutexLock lock(m_mutex);
        m_switches = IpsRunSwitches();
        m_failOps = 0;
        m_recording = false;
        m_callCounts.fill(0);
        m_calls.clear();
        m_callOrder = 0;
        m_loaded = false;
        m_initBlob.clear();
        sessions.swap(m_sessions);
        callbacks.swap(m_callbacks);
        m_lastRequestIds.clear();
        m_loadedRequests.clear();
        m_outputs.clear();
        // Ids start over, so an id taken before a Reset can name a different output afterwards.
        m_nextOutputId = 1;
        m_perfRequests.clear();
    }
}

void IpsServerCore::SetRecording(bool on)
{
    // Switching off stops further records but keeps those already held, which remain readable
    // until Reset.
    platform::MutexLock lock(m_mutex);
    m_recording = on;
}

IpsRetainedRecords IpsServerCore::RetainedRecords() const
{
    platform::MutexLock lock(m_mutex);
    IpsRetainedRecords retained;
    retained.calls = m_calls.size();
    retained.loadedRequests = m_loadedRequests.size();
    retained.perfRequests = m_perfRequests.size();
    retained.outputs = m_outputs.size();
    return retained;
}

bool IpsServerCore::Record(IpsOp op, int32_t deviceId, const std::string &clientName)
{
    platform::MutexLock lock(m_mutex);
    if (op < IpsOp::COUNT) {
        ++m_callCounts[static_cast<size_t>(op)];
    }
    // The order number is advanced while the argument is built, before Keep looks at the recording
    // flag. If three calls pass unrecorded, the first recorded one carries order 4.
    Keep(m_recording, m_calls, IpsCall{op, deviceId, clientName, ++m_callOrder}, IPS_MAX_RECORDED_CALLS);
    // Wakes all waiters, since each may wait for a different operation or count and has to check
    // for itself.
    m_callCond.NotifyAll();
    return (m_failOps & OpBit(op)) != 0;
}

// Reads the same switch as Record without counting or logging a call.
bool IpsServerCore::ShouldFail(IpsOp op) const
{
    platform::MutexLock lock(m_mutex);
    return (m_failOps & OpBit(op)) != 0;
}

IpsRunSwitches IpsServerCore::RunSwitches() const
{
    platform::MutexLock lock(m_mutex);
    // Returned as a copy, so one frame sees a consistent set of switches even if a test changes
    // them meanwhile.
    return m_switches;
}

void IpsServerCore::SetFrameLatency(std::chrono::milliseconds latency)
{
    platform::MutexLock lock(m_mutex);
    m_switches.latency = latency;
}

void IpsServerCore::FailFrame(int32_t index)
{
    platform::MutexLock lock(m_mutex);
    m_switches.failFrame = index;
}

void IpsServerCore::AnswerFailed(bool on)
{
    platform::MutexLock lock(m_mutex);
    m_switches.answerFailed = on;
}

void IpsServerCore::NeverAnswer(bool on)
{
    platform::MutexLock lock(m_mutex);
    m_switches.neverAnswer = on;
}

void IpsServerCore::TouchOnly(bool on)
{
    platform::MutexLock lock(m_mutex);
    m_switches.touchOnly = on;
}

void IpsServerCore::FailOperation(IpsOp op, bool fail)
{
    if (op >= IpsOp::COUNT || op == IpsOp::BRIDGE_ABORT) {
        return;
    }
    platform::MutexLock lock(m_mutex);
    if (fail) {
        m_failOps |= OpBit(op);
    } else {
        m_failOps &= ~OpBit(op);
    }
}

std::vector<IpsCall> IpsServerCore::Calls() const
{
    platform::MutexLock lock(m_mutex);
    return std::vector<IpsCall>(m_calls.begin(), m_calls.end());
}

size_t IpsServerCore::CallCount(IpsOp op) const
{
    platform::MutexLock lock(m_mutex);
    return (op < IpsOp::COUNT) ? m_callCounts[static_cast<size_t>(op)] : 0;
}

bool IpsServerCore::WaitForCalls(IpsOp op, size_t count, std::chrono::milliseconds timeout)
{
    // A fixed end point, taken before the lock, so time spent waiting for the mutex and repeated
    // wake-ups do not lengthen the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::MutexLock lock(m_mutex);
    IPS_CHECK_RETURN_RET(op >= IpsOp::COUNT, false);
    while (true) {
        // The count is tested before the deadline, so a timeout of 0 works as a plain check, and a
        // call arriving at the last moment still counts. Looping also covers wake-ups caused by
        // other operations.
        if (m_callCounts[static_cast<size_t>(op)] >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        m_callCond.WaitUntil(lock, deadline);
    }
}

void IpsServerCore::SetLoaded(bool loaded)
{
    platform::MutexLock lock(m_mutex);
    m_loaded = loaded;
}

bool IpsServerCore::IsLoaded() const
{
    platform::MutexLock lock(m_mutex);
    return m_loaded;
}

void IpsServerCore::SetInitBlob(std::vector<uint8_t> blob)
{
    platform::MutexLock lock(m_mutex);
    // The old bytes move into the parameter and are freed with it, after the lock has been
    // released.
    m_initBlob.swap(blob);
}

std::vector<uint8_t> IpsServerCore::InitBlob() const
{
    platform::MutexLock lock(m_mutex);
    return m_initBlob;
}

std::shared_ptr<IpsSession> IpsServerCore::GetOrCreateSession(int32_t deviceId)
{
    // Lookup and insertion share one lock, so two threads asking for the same device get the same
    // session. The IpsSession constructor runs under this lock and must not call back into the
    // core.
    platform::MutexLock lock(m_mutex);
    auto it = m_sessions.find(deviceId);
    if (it != m_sessions.end()) {
        return it->second;
    }
    std::shared_ptr<IpsSession> session(new (std::nothrow) IpsSession(*this, deviceId));
    // A failed allocation leaves no null entry behind, so HasSession stays false and the next
    // request tries again.
    if (session != nullptr) {
        m_sessions[deviceId] = session;
    }
    return session;
}

bool IpsServerCore::HasSession(int32_t deviceId) const
{
    platform::MutexLock lock(m_mutex);
    return m_sessions.count(deviceId) != 0;
}

bool IpsServerCore::DestroySession(int32_t deviceId)
{
    std::shared_ptr<IpsSession> session;  // released after the lock
    platform::MutexLock lock(m_mutex);
    auto it = m_sessions.find(deviceId);
    if (it == m_sessions.end()) {
        return false;
    }
    // Empties the map's pointer first, so the erase below cannot run the session's destructor
    // under the lock.
    session.swap(it->second);
    m_sessions.erase(it);
    return true;
}

void IpsServerCore::SetCallback(const std::string &clientName, int32_t deviceId, IpsResultCallback callback)
{
    IpsResultCallback previous;  // released after the lock
    platform::MutexLock lock(m_mutex);
    // Creates an empty slot for a first registration. The key is the pair of client and device, so
    // one client can have a different callback on each device.
    IpsResultCallback &slot = m_callbacks[{clientName, deviceId}];
    previous.swap(slot);
    slot = std::move(callback);
}

bool IpsServerCore::RemoveCallback(const std::string &clientName, int32_t deviceId)
{
    // Declared before the lock so that it is destroyed after it, when the callback's captured
    // objects may call the server again.
    IpsResultCallback previous;
    platform::MutexLock lock(m_mutex);
    auto it = m_callbacks.find({clientName, deviceId});
    if (it == m_callbacks.end()) {
        return false;
    }
    previous.swap(it->second);
    m_callbacks.erase(it);
    return true;
}

IpsResultCallback IpsServerCore::FindCallback(const std::string &clientName, int32_t deviceId) const
{
    platform::MutexLock lock(m_mutex);
    auto it = m_callbacks.find({clientName, deviceId});
    // The caller gets its own copy and can run it without the lock, even if the registration is
    // removed or replaced in the meantime.
    return (it == m_callbacks.end()) ? IpsResultCallback() : it->second;
}

void IpsServerCore::AddLoadedRequest(const IpsLoadedRequest &request)
{
    platform::MutexLock lock(m_mutex);
    Keep(m_recording, m_loadedRequests, request, IPS_MAX_RECORDED_REQUESTS);
    // Updated even when recording is off, because StoreOutput needs it for each output, kept or
    // not.
    m_lastRequestIds[request.deviceId] = request.requestId;
}

std::vector<IpsLoadedRequest> IpsServerCore::LoadedRequests() const
{
    platform::MutexLock lock(m_mutex);
    return std::vector<IpsLoadedRequest>(m_loadedRequests.begin(), m_loadedRequests.end());
}

uint64_t IpsServerCore::StoreOutput(IpsOutput &output)
{
    {
        platform::MutexLock lock(m_mutex);
        // An id is used up whether or not the output is kept. As the lock is dropped below, two
        // bridges may append in the other order, say 2 before 1; the oldest kept output is then
        // the first appended, not the lowest id.
        output.id = m_nextOutputId++;
        auto request = m_lastRequestIds.find(output.deviceId);
        output.requestId = (request == m_lastRequestIds.end()) ? 0 : request->second;
    }
    // The file is there before the result record carries its id; the
    // writing happens outside the lock, which every call of the server takes.
    IpsOutputDirectory::Hand(output);
    // Saved first, since the swap below resets output, its id included.
    const uint64_t id = output.id;
    platform::MutexLock lock(m_mutex);
    if (m_recording) {
        IpsOutput kept;
        // Moves the pixels without copying them and leaves output in its default state.
        std::swap(kept, output);
        Keep(true, m_outputs, std::move(kept), IPS_MAX_KEPT_OUTPUTS);
    }
    return id;
}

bool IpsServerCore::ReadOutput(uint64_t id, IpsOutput &output) const
{
    platform::MutexLock lock(m_mutex);
    // The deque need not be sorted by id, so it is searched in full; it holds at most 32 entries.
    // Id 0 never matches, as ids start at 1.
    for (const IpsOutput &kept : m_outputs) {
        if (kept.id == id) {
            output = kept;
            return true;
        }
    }
    return false;
}

void IpsServerCore::AddPerfRequest(uint32_t type, uint32_t value)
{
    platform::MutexLock lock(m_mutex);
    Keep(m_recording, m_perfRequests, IpsPerfRecord{type, value}, IPS_MAX_RECORDED_REQUESTS);
}

std::vector<IpsPerfRecord> IpsServerCore::PerfRequests() const
{
    platform::MutexLock lock(m_mutex);
    return std::vector<IpsPerfRecord>(m_perfRequests.begin(), m_perfRequests.end());
}

}  // namespace ImageEnhance
