/*
 * Carries out the server's public operations on the one IpsServerCore it owns, keeping no other
 * state here. Each operation first passes through the core's Record, which counts it and says
 * whether a switch makes it fail, and only then checks its arguments and does its work. A refused
 * or invalid call is therefore still counted. The one order enforced here is that GetSession must
 * have succeeded for a device before CreateBridge does; nothing checks that LoadIps or Init ran.
 */
#include "host/ips-server/IpsServer.h"

#include <new>

#include "host/ips-server/IpsBridge.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsFrameFormat.h"
#include "host/ips-server/IpsServerCore.h"
#include "host/ips-server/IpsSession.h"
#include "platform/Log.h"

namespace ImageEnhance {

IpsServer *IpsServer::GetInstance()
{
    // Never destroyed: sessions, bridges and late callbacks of other
    // singletons may still reach the server while the process exits.
    static IpsServer *instance = new (std::nothrow) IpsServer();
    return instance;
}

IpsServer::IpsServer() : m_core(new (std::nothrow) IpsServerCore()) {}

IpsServer::~IpsServer() = default;

int32_t IpsServer::LoadIps()
{
    // Operations that belong to no device or client pass -1 and an empty name, as IpsCall
    // describes. Returning before SetLoaded leaves the loaded flag at its former value when the
    // operation is switched to fail.
    if (m_core->Record(IpsOp::LOAD_IPS, -1, "")) {
        IPS_LOGE("LoadIps switched to fail");
        return -1;
    }
    m_core->SetLoaded(true);
    return 0;
}

int32_t IpsServer::Init(const void *blob, uint64_t size)
{
    if (m_core->Record(IpsOp::INIT, -1, "")) {
        IPS_LOGE("Init switched to fail");
        return -1;
    }
    // The refusal comes after Record, so a null or empty blob still adds to the INIT count, and
    // the blob kept from an earlier Init stays in place.
    IPS_CHECK_RETURN_RET(blob == nullptr || size == 0, -1);
    const auto *bytes = static_cast<const uint8_t *>(blob);
    m_core->SetInitBlob(std::vector<uint8_t>(bytes, bytes + size));
    return 0;
}

// A null result means either that the switch refused the call or that the session could not be
// allocated; only the first is logged.
std::shared_ptr<IpsSession> IpsServer::GetSession(int32_t deviceId)
{
    if (m_core->Record(IpsOp::GET_SESSION, deviceId, "")) {
        IPS_LOGE("session for %{public}d refused", deviceId);
        return nullptr;
    }
    return m_core->GetOrCreateSession(deviceId);
}

std::shared_ptr<IpsBridge> IpsServer::CreateBridge(const std::string &clientName, int32_t deviceId)
{
    if (m_core->Record(IpsOp::CREATE_BRIDGE, deviceId, clientName)) {
        IPS_LOGE("bridge for %{public}d refused", deviceId);
        return nullptr;
    }
    IPS_CHECK_RETURN_RET(clientName.empty(), nullptr);
    // A pure lookup: a missing session is not created here, so the client has to call GetSession
    // first.
    if (!m_core->HasSession(deviceId)) {
        IPS_LOGE("no session for %{public}d", deviceId);
        return nullptr;
    }
    // The bridge works on the core itself, which stays valid because the server instance is never
    // destroyed.
    return std::shared_ptr<IpsBridge>(new (std::nothrow) IpsBridge(*m_core, clientName, deviceId));
}

int32_t IpsServer::DeserializeFrame(const IpsFrameAddr &addr, int32_t deviceId, std::shared_ptr<IpsFrame> &frame)
{
    // Cleared before the first possible failure, so no early return leaves the caller holding the
    // frame of a previous call.
    frame.reset();
    if (m_core->Record(IpsOp::DESERIALIZE_FRAME, deviceId, "")) {
        IPS_LOGE("DeserializeFrame switched to fail");
        return -1;
    }
    IpsFrameHeader header;
    const uint8_t *payload = nullptr;
    const auto *data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(addr.addr));
    if (IpsFrameFormat::Parse(data, addr.size, header, payload) != 0) {
        IPS_LOGE("frame of %{public}lu bytes refused for %{public}d", static_cast<unsigned long>(addr.size), deviceId);
        return -1;
    }
    // The pixels are not copied here: payload, as set by Parse, is handed on together with the
    // dimensions and size from the parsed header.
    frame = IpsFrame::Borrow(static_cast<IpsPixelFormat>(header.format), header.width, header.height, payload,
                             header.payloadSize, deviceId);
    return (frame == nullptr) ? -1 : 0;
}

int32_t IpsServer::RegisterCallback(const std::string &clientName, int32_t deviceId, IpsResultCallback callback)
{
    if (m_core->Record(IpsOp::REGISTER_CALLBACK, deviceId, clientName)) {
        IPS_LOGE("RegisterCallback switched to fail for %{public}d", deviceId);
        return -1;
    }
    // An empty callback is refused instead of clearing the slot, so a registration made earlier
    // stays active. Removing one takes UnregisterCallback.
    IPS_CHECK_RETURN_RET(!callback, -1);
    m_core->SetCallback(clientName, deviceId, std::move(callback));
    return 0;
}

int32_t IpsServer::UnregisterCallback(const std::string &clientName, int32_t deviceId)
{
    if (m_core->Record(IpsOp::UNREGISTER_CALLBACK, deviceId, clientName)) {
        IPS_LOGE("UnregisterCallback switched to fail for %{public}d", deviceId);
        return -1;
    }
    if (!m_core->RemoveCallback(clientName, deviceId)) {
        IPS_LOGE("no callback of %{public}s for %{public}d", clientName.c_str(), deviceId);
        return -1;
    }
    return 0;
}

// Drops the server's own reference. A client still holding the shared pointer keeps the session
// object alive, while HasSession turns false at once and a later GetSession makes a new one.
int32_t IpsServer::DestroySession(int32_t deviceId)
{
    if (m_core->Record(IpsOp::DESTROY_SESSION, deviceId, "")) {
        IPS_LOGE("DestroySession switched to fail for %{public}d", deviceId);
        return -1;
    }
    if (!m_core->DestroySession(deviceId)) {
        IPS_LOGE("no session for %{public}d", deviceId);
        return -1;
    }
    return 0;
}

int32_t IpsServer::Uninit()
{
    if (m_core->Record(IpsOp::UNINIT, -1, "")) {
        IPS_LOGE("Uninit switched to fail");
        return -1;
    }
    // Nothing beyond the recording happens: the loaded flag, the blob and the callbacks stay as
    // they were, like the sessions.
    return 0;
}

int32_t IpsServer::SendPerfRequest(std::shared_ptr<IPerfRequest> request)
{
    if (m_core->Record(IpsOp::SEND_PERF_REQUEST, -1, "")) {
        IPS_LOGE("SendPerfRequest switched to fail");
        return -1;
    }
    IPS_CHECK_RETURN_RET(request == nullptr, -1);
    // Just the two numbers are taken from the request, so the records do not keep the client's
    // object alive.
    m_core->AddPerfRequest(request->type, request->value);
    return 0;
}

}  // namespace ImageEnhance
