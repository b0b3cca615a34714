#pragma once

// Steering and read-back of the reference image processing server, for the
// tests and the host program: failure switches, per-frame latency, a hang
// that only Abort()/Stop() end, the call log, the stored outputs, the
// performance requests and the request metadata the server read.
// Every function is thread-safe.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/IpsFrameFormat.h"

namespace ImageEnhance {

// Operations of the server, its sessions and bridges, as the call log names
// them.
enum class IpsOp : uint32_t {
    LOAD_IPS = 0,
    INIT,
    GET_SESSION,
    CREATE_BRIDGE,
    DESERIALIZE_FRAME,
    REGISTER_CALLBACK,
    UNREGISTER_CALLBACK,
    DESTROY_SESSION,
    UNINIT,
    SEND_PERF_REQUEST,
    LOAD_REQUEST,
    BRIDGE_START,
    TRANSFORM_FRAME,
    BRIDGE_STOP,
    BRIDGE_ABORT,
    COUNT,
};

// One call as the server saw it. Operations without a device or client
// carry -1 and an empty name; order counts from 1 since the last Reset.
struct IpsCall {
    IpsOp op;
    int32_t deviceId;
    std::string clientName;
    uint64_t order;
};

// A merged output, readable under the id the result record carried.
struct IpsOutput {
    uint64_t id = 0;
    int32_t deviceId = -1;
    uint64_t requestId = 0;  // the last request id loaded on the device's session
    IpsPixelFormat format = IpsPixelFormat::GREY8;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameCount = 0;
    std::vector<uint8_t> pixels;
};

// The metadata a session's LoadRequest read back from its table.
struct IpsLoadedRequest {
    int32_t deviceId = -1;
    uint64_t requestId = 0;
    uint64_t info[10] = {};  // the 80-byte load-request record as ten words
    bool hasLastData = false;
    bool lastData = false;
    bool hasAuxValue = false;
    int32_t auxValue = 0;
};

struct IpsPerfRecord {
    uint32_t type;
    uint32_t value;
};

// Outputs kept for reading back; older ones are dropped first.
constexpr size_t IPS_MAX_KEPT_OUTPUTS = 32;

class IpsServerControl {
public:
    // Clears every switch, the call log, outputs, performance requests,
    // loaded requests, callbacks and sessions.
    static void Reset();

    // Each TransformFrame takes this long (interrupted by Abort or Stop).
    static void SetFrameLatency(std::chrono::milliseconds latency);
    // The frame at this 0-based position of every run fails; -1 for none.
    static void FailFrame(int32_t index);
    // Runs answer with a status-1 record instead of an output.
    static void AnswerFailed(bool on);
    // Every TransformFrame hangs until the bridge's Abort() or Stop().
    static void NeverAnswer(bool on);
    // The operation fails (or refuses, for GET_SESSION and CREATE_BRIDGE)
    // until cleared. BRIDGE_ABORT cannot fail.
    static void FailOperation(IpsOp op, bool fail = true);

    static std::vector<IpsCall> Calls();
    static size_t CallCount(IpsOp op);
    // Waits until op has been called at least count times.
    static bool WaitForCalls(IpsOp op, size_t count, std::chrono::milliseconds timeout);

    static bool ReadOutput(uint64_t id, IpsOutput &output);
    static std::vector<IpsPerfRecord> PerfRequests();
    static std::vector<IpsLoadedRequest> LoadedRequests();
    static std::vector<uint8_t> InitBlob();
    static bool IsLoaded();
    static bool HasSession(int32_t deviceId);

    static const char *OpName(IpsOp op);
};

}  // namespace ImageEnhance
