#pragma once

// A server session of one camera device. LoadRequest reads the request's
// metadata from the data table the client filled (request id, load-request
// record, last-data flag, aux value) and keeps what it read for the run.

#include <cstdint>
#include <memory>

#include "image_enhance/Export.h"

namespace HalCamera {
class DataTableManager;
}

namespace ImageEnhance {

class IpsServerCore;

class IPS_EXPORT IpsSession {
public:
    IpsSession(IpsServerCore &core, int32_t deviceId);
    virtual ~IpsSession();
    IpsSession(const IpsSession &) = delete;
    IpsSession &operator=(const IpsSession &) = delete;

    // Slots 2 to 4 belong to operations of the server's session that the
    // system never calls; they keep LoadRequest in slot 5, where a server
    // built elsewhere has it. Each refuses with -1.
    virtual int32_t ReservedSlot2();
    virtual int32_t ReservedSlot3();
    virtual int32_t ReservedSlot4();
    // Slot 5. 0 when the table holds at least the request id and the
    // load-request record; the table is not kept.
    virtual int32_t LoadRequest(std::shared_ptr<HalCamera::DataTableManager> table);

    int32_t DeviceId() const { return m_deviceId; }

private:
    IpsServerCore &m_core;
    int32_t m_deviceId;
};

}  // namespace ImageEnhance
