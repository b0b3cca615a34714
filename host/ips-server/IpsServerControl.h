#pragma once

// Steering and read-back of the reference image processing server, for the
// tests: failure switches, per-frame latency, a hang that only Abort()/Stop()
// end, per-operation call counts and, while recording is on, the call log,
// the merged outputs, the performance requests and the request metadata the
// server read. Recording is off unless a test switches it on, so a server
// that runs for ever keeps nothing that grows with the number of runs; when
// on, each record kind keeps at most its bound, dropping the oldest first.
// Every function is thread-safe.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ips-server/IpsFrameFormat.h"
#include "image_enhance/Export.h"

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
// carry -1 and an empty name; order counts every call from 1 since the last
// Reset, recorded or not.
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

// Bounds of what recording keeps.
constexpr size_t IPS_MAX_RECORDED_CALLS = 1024;
constexpr size_t IPS_MAX_RECORDED_REQUESTS = 256;  // loaded requests; performance requests alike
constexpr size_t IPS_MAX_KEPT_OUTPUTS = 32;

// How many records of each kind the server holds right now.
struct IpsRetainedRecords {
    size_t calls = 0;
    size_t loadedRequests = 0;
    size_t perfRequests = 0;
    size_t outputs = 0;
};

class IPS_EXPORT IpsServerControl {
public:
    // Clears every switch (recording goes off), the call counts and log,
    // outputs, performance requests, loaded requests, callbacks and sessions.
    static void Reset();

    // Keeps the call log, outputs, performance and loaded requests for
    // reading back, each within its bound. Off after Reset.
    static void SetRecording(bool on);
    static IpsRetainedRecords RetainedRecords();

    // Each TransformFrame takes this long (interrupted by Abort or Stop).
    static void SetFrameLatency(std::chrono::milliseconds latency);
    // The frame at this 0-based position of every run fails; -1 for none.
    static void FailFrame(int32_t index);
    // Runs answer with a status-1 record instead of an output.
    static void AnswerFailed(bool on);
    // Every TransformFrame hangs until the bridge's Abort() or Stop().
    static void NeverAnswer(bool on);
    // TransformFrame only reads one byte of each page of the frame, and a
    // run answers with a result that names no output (id 0): what the
    // service costs, without the merge.
    static void TouchOnly(bool on);
    // The operation fails (or refuses, for GET_SESSION and CREATE_BRIDGE)
    // until cleared. BRIDGE_ABORT cannot fail.
    static void FailOperation(IpsOp op, bool fail = true);

    // The recorded calls, oldest first.
    static std::vector<IpsCall> Calls();
    // Counted whether recording is on or not.
    static size_t CallCount(IpsOp op);
    // Waits until op has been called at least count times.
    static bool WaitForCalls(IpsOp op, size_t count, std::chrono::milliseconds timeout);

    // False for an output that was delivered while recording was off, or
    // dropped for a newer one.
    static bool ReadOutput(uint64_t id, IpsOutput &output);
    static std::vector<IpsPerfRecord> PerfRequests();
    static std::vector<IpsLoadedRequest> LoadedRequests();
    static std::vector<uint8_t> InitBlob();
    static bool IsLoaded();
    static bool HasSession(int32_t deviceId);

    static const char *OpName(IpsOp op);
};

}  // namespace ImageEnhance
