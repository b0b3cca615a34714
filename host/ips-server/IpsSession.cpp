/*
 * Reads a request's metadata out of the client's table and passes it to the core as one
 * IpsLoadedRequest. The request id and the 80-byte record are required, the other two values
 * optional. The session stores nothing about the request itself: the core remembers the id per
 * device, and the outputs of later runs are labelled with it.
 */
#include "host/ips-server/IpsSession.h"

#include "host/DataTableManager.h"
#include "host/ips-server/IpsServerCore.h"
#include "platform/Log.h"

namespace ImageEnhance {

IpsSession::IpsSession(IpsServerCore &core, int32_t deviceId) : m_core(core), m_deviceId(deviceId) {}

IpsSession::~IpsSession() = default;

// Like the two slots after it, answers -1 without going through Record, so it appears in no count
// or log.
int32_t IpsSession::ReservedSlot2()
{
    return -1;
}

int32_t IpsSession::ReservedSlot3()
{
    return -1;
}

int32_t IpsSession::ReservedSlot4()
{
    return -1;
}

int32_t IpsSession::LoadRequest(std::shared_ptr<HalCamera::DataTableManager> table)
{
    if (m_core.Record(IpsOp::LOAD_REQUEST, m_deviceId, "")) {
        IPS_LOGE("LoadRequest switched to fail for %{public}d", m_deviceId);
        return -1;
    }
    IPS_CHECK_RETURN_RET(table == nullptr, -1);
    IpsLoadedRequest loaded;
    loaded.deviceId = m_deviceId;
    if (!table->GetData<uint64_t>(HalCamera::HAL_PRIVATE_QIR_REQ_ID, &loaded.requestId, 1)) {
        IPS_LOGE("request id missing for %{public}d", m_deviceId);
        return -1;
    }
    static_assert(sizeof(loaded.info) == 80, "the load-request record is 80 bytes");
    // A single 80-byte type lets the table return the record as one element; the words are copied
    // over below.
    struct InfoRecord {
        uint64_t words[10];
    } info;
    if (!table->GetData<InfoRecord>(HalCamera::HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, &info, 1)) {
        IPS_LOGE("load request info missing for %{public}d", m_deviceId);
        return -1;
    }
    for (size_t i = 0; i < 10; ++i) {
        loaded.info[i] = info.words[i];
    }
    // The last-data flag and the aux value are optional.
    if (table->Count(HalCamera::HAL_PRIVATE_QIR_LAST_DATA) != 0) {
        // Takes the result of the read, so an entry that is present but cannot be read as this
        // type counts as absent and the load still succeeds.
        loaded.hasLastData = table->GetData<bool>(HalCamera::HAL_PRIVATE_QIR_LAST_DATA, &loaded.lastData, 1);
    }
    if (table->Count(HalCamera::HAL_PRIVATE_QIR_AUX_VALUE) != 0) {
        loaded.hasAuxValue = table->GetData<int32_t>(HalCamera::HAL_PRIVATE_QIR_AUX_VALUE, &loaded.auxValue, 1);
    }
    IPS_LOGI("device %{public}d loaded request %{public}lu", m_deviceId, static_cast<unsigned long>(loaded.requestId));
    // Reached only when both required entries were read. A failed load leaves the device's
    // previous request id in force.
    m_core.AddLoadedRequest(loaded);
    return 0;
}

}  // namespace ImageEnhance
