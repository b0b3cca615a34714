/*
 * Forwards the tests' steering and read-back calls to the core of the process-wide server, which
 * it reaches as a friend of IpsServer. It holds no state, so a switch set here affects every user
 * of the server in the process until it is changed or Reset is called. The locking is done inside
 * the core, one call at a time; two calls in a row are not atomic together.
 */
#include "host/ips-server/IpsServerControl.h"

#include "host/ips-server/IpsServer.h"
#include "host/ips-server/IpsServerCore.h"

namespace ImageEnhance {

// Sessions that clients still hold survive this, but the server no longer knows them, so
// CreateBridge fails for a device until GetSession is called again.
void IpsServerControl::Reset()
{
    IpsServer::GetInstance()->Core().Reset();
}

void IpsServerControl::SetRecording(bool on)
{
    IpsServer::GetInstance()->Core().SetRecording(on);
}

IpsRetainedRecords IpsServerControl::RetainedRecords()
{
    return IpsServer::GetInstance()->Core().RetainedRecords();
}

void IpsServerControl::SetFrameLatency(std::chrono::milliseconds latency)
{
    IpsServer::GetInstance()->Core().SetFrameLatency(latency);
}

void IpsServerControl::FailFrame(int32_t index)
{
    IpsServer::GetInstance()->Core().FailFrame(index);
}

void IpsServerControl::AnswerFailed(bool on)
{
    IpsServer::GetInstance()->Core().AnswerFailed(on);
}

void IpsServerControl::NeverAnswer(bool on)
{
    IpsServer::GetInstance()->Core().NeverAnswer(on);
}

void IpsServerControl::TouchOnly(bool on)
{
    IpsServer::GetInstance()->Core().TouchOnly(on);
}

// COUNT and BRIDGE_ABORT are ignored by the core without an error.
void IpsServerControl::FailOperation(IpsOp op, bool fail)
{
    IpsServer::GetInstance()->Core().FailOperation(op, fail);
}

std::vector<IpsCall> IpsServerControl::Calls()
{
    return IpsServer::GetInstance()->Core().Calls();
}

size_t IpsServerControl::CallCount(IpsOp op)
{
    return IpsServer::GetInstance()->Core().CallCount(op);
}

// The count is the total since the last Reset, not since this call. To wait for one more call,
// read CallCount first and pass that value plus one: after 3 calls, pass 4.
bool IpsServerControl::WaitForCalls(IpsOp op, size_t count, std::chrono::milliseconds timeout)
{
    return IpsServer::GetInstance()->Core().WaitForCalls(op, count, timeout);
}

bool IpsServerControl::ReadOutput(uint64_t id, IpsOutput &output)
{
    return IpsServer::GetInstance()->Core().ReadOutput(id, output);
}

std::vector<IpsPerfRecord> IpsServerControl::PerfRequests()
{
    return IpsServer::GetInstance()->Core().PerfRequests();
}

std::vector<IpsLoadedRequest> IpsServerControl::LoadedRequests()
{
    return IpsServer::GetInstance()->Core().LoadedRequests();
}

std::vector<uint8_t> IpsServerControl::InitBlob()
{
    return IpsServer::GetInstance()->Core().InitBlob();
}

bool IpsServerControl::IsLoaded()
{
    return IpsServer::GetInstance()->Core().IsLoaded();
}

bool IpsServerControl::HasSession(int32_t deviceId)
{
    return IpsServer::GetInstance()->Core().HasSession(deviceId);
}

const char *IpsServerControl::OpName(IpsOp op)
{
    // Indexed by the value of the enumerator, so the order must follow IpsOp: LOAD_REQUEST is 10
    // and finds "LoadRequest", BRIDGE_START is 11 and finds "Start".
    static const char *const NAMES[] = {
        "LoadIps",
        "Init",
        "GetSession",
        "CreateBridge",
        "DeserializeFrame",
        "RegisterCallback",
        "UnregisterCallback",
        "DestroySession",
        "Uninit",
        "SendPerfRequest",
        "LoadRequest",
        "Start",
        "TransformFrame",
        "Stop",
        "Abort",
    };
    // Catches a missing or surplus name when IpsOp changes, but not two names in the wrong order.
    static_assert(sizeof(NAMES) / sizeof(NAMES[0]) == static_cast<size_t>(IpsOp::COUNT), "one name per operation");
    return (op < IpsOp::COUNT) ? NAMES[static_cast<uint32_t>(op)] : "unknown";
}

}  // namespace ImageEnhance
