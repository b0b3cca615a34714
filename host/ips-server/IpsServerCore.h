#pragma once

// The shared state of the reference image processing server: switches, call
// counts, callbacks, sessions and, while recording is on, the bounded call
// log, outputs, loaded and performance requests. The server, its sessions and bridges
// and the control API all work on the one instance the server owns.
// Lock order: a bridge's mutex may be held while this mutex is taken, never
// the other way round; no callback runs under this mutex.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/ImageEnhanceServerRet.h"
#include "host/ips-server/IpsServerControl.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace ImageEnhance {

class IpsSession;

// Switches a run reads once per frame.
struct IpsRunSwitches {
    std::chrono::milliseconds latency{0};
    int32_t failFrame = -1;
    bool answerFailed = false;
    bool neverAnswer = false;
    bool touchOnly = false;
};

class IpsServerCore {
public:
    IpsServerCore() = default;
    IpsServerCore(const IpsServerCore &) = delete;
    IpsServerCore &operator=(const IpsServerCore &) = delete;

    void Reset() EXCLUDES(m_mutex);
    void SetRecording(bool on) EXCLUDES(m_mutex);
    IpsRetainedRecords RetainedRecords() const EXCLUDES(m_mutex);

    // Counts the call, logs it while recording and tells whether the operation is switched to fail.
    bool Record(IpsOp op, int32_t deviceId, const std::string &clientName) EXCLUDES(m_mutex);
    bool ShouldFail(IpsOp op) const EXCLUDES(m_mutex);
    IpsRunSwitches RunSwitches() const EXCLUDES(m_mutex);

    void SetFrameLatency(std::chrono::milliseconds latency) EXCLUDES(m_mutex);
    void FailFrame(int32_t index) EXCLUDES(m_mutex);
    void AnswerFailed(bool on) EXCLUDES(m_mutex);
    void NeverAnswer(bool on) EXCLUDES(m_mutex);
    void TouchOnly(bool on) EXCLUDES(m_mutex);
    void FailOperation(IpsOp op, bool fail) EXCLUDES(m_mutex);

    std::vector<IpsCall> Calls() const EXCLUDES(m_mutex);
    size_t CallCount(IpsOp op) const EXCLUDES(m_mutex);
    bool WaitForCalls(IpsOp op, size_t count, std::chrono::milliseconds timeout) EXCLUDES(m_mutex);

    void SetLoaded(bool loaded) EXCLUDES(m_mutex);
    bool IsLoaded() const EXCLUDES(m_mutex);
    void SetInitBlob(std::vector<uint8_t> blob) EXCLUDES(m_mutex);
    std::vector<uint8_t> InitBlob() const EXCLUDES(m_mutex);

    std::shared_ptr<IpsSession> GetOrCreateSession(int32_t deviceId) EXCLUDES(m_mutex);
    bool HasSession(int32_t deviceId) const EXCLUDES(m_mutex);
    bool DestroySession(int32_t deviceId) EXCLUDES(m_mutex);

    void SetCallback(const std::string &clientName, int32_t deviceId, IpsResultCallback callback) EXCLUDES(m_mutex);
    bool RemoveCallback(const std::string &clientName, int32_t deviceId) EXCLUDES(m_mutex);
    IpsResultCallback FindCallback(const std::string &clientName, int32_t deviceId) const EXCLUDES(m_mutex);

    void AddLoadedRequest(const IpsLoadedRequest &request) EXCLUDES(m_mutex);
    std::vector<IpsLoadedRequest> LoadedRequests() const EXCLUDES(m_mutex);

    // Gives the output its id (from 1), hands it to the output directory
    // when a parameter names one, and keeps it only while recording (output
    // is left empty then); when it is not kept, output stays with the caller,
    // whose pixel buffer the next run can reuse.
    uint64_t StoreOutput(IpsOutput &output) EXCLUDES(m_mutex);
    bool ReadOutput(uint64_t id, IpsOutput &output) const EXCLUDES(m_mutex);

    void AddPerfRequest(uint32_t type, uint32_t value) EXCLUDES(m_mutex);
    std::vector<IpsPerfRecord> PerfRequests() const EXCLUDES(m_mutex);

private:
    mutable platform::Mutex m_mutex;
    platform::CondVar m_callCond;
    IpsRunSwitches m_switches GUARDED_BY(m_mutex);
    uint32_t m_failOps GUARDED_BY(m_mutex) = 0;
    bool m_recording GUARDED_BY(m_mutex) = false;
    std::array<size_t, static_cast<size_t>(IpsOp::COUNT)> m_callCounts GUARDED_BY(m_mutex) = {};
    std::deque<IpsCall> m_calls GUARDED_BY(m_mutex);
    uint64_t m_callOrder GUARDED_BY(m_mutex) = 0;
    bool m_loaded GUARDED_BY(m_mutex) = false;
    std::vector<uint8_t> m_initBlob GUARDED_BY(m_mutex);
    std::map<int32_t, std::shared_ptr<IpsSession>> m_sessions GUARDED_BY(m_mutex);
    std::map<std::pair<std::string, int32_t>, IpsResultCallback> m_callbacks GUARDED_BY(m_mutex);
    std::map<int32_t, uint64_t> m_lastRequestIds GUARDED_BY(m_mutex);
    std::deque<IpsLoadedRequest> m_loadedRequests GUARDED_BY(m_mutex);
    std::deque<IpsOutput> m_outputs GUARDED_BY(m_mutex);
    uint64_t m_nextOutputId GUARDED_BY(m_mutex) = 1;
    std::deque<IpsPerfRecord> m_perfRequests GUARDED_BY(m_mutex);
};

}  // namespace ImageEnhance
