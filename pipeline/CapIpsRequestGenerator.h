#pragma once

// The request generator of capture requests: the request's extra buffers of
// kinds 1 to 3 with the first item, then one server frame per stored image
// frame. The trigger-processing handler builds one per run.

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/IpsRequestGeneratorBase.h"
#include "serialize/SerializeTypes.h"

class RequestData;

class CapIpsRequestGenerator : public IpsRequestGeneratorBase {
public:
    // Loads and decodes the stored record; a failure leaves GetQirRequest() empty.
    CapIpsRequestGenerator(uint64_t reqId, bool thermalEscape);
    ~CapIpsRequestGenerator() override;

    uint64_t GetReqId() const override { return m_reqId; }
    int32_t OnStart() override;
    Item GenerateData() override;
    void OnStop() override;

    // Runs the request with the degraded feature of a hot device.
    void SetThermalEscape();
    // The first stored buffer of the kind into `buffer`; 0 also when the
    // request has none of the kind (buffer unchanged), 1 when it cannot be loaded.
    int32_t GenerateQirBuffer(yx::SerializeBufferType type, std::shared_ptr<QirBuffer> &buffer);
    // The server's frame of one stored frame; it owns the loaded file its
    // pixels point into, so nothing is copied after the read.
    std::shared_ptr<ImageEnhance::IpsFrame> GetFrame(unsigned long bufferId, int deviceId);

private:
    const uint64_t m_reqId;
    // Written by OnStart, then used only by the production thread.
    std::vector<uint64_t> m_frameBufferIds;
    uint32_t m_frameIndex = 0;
    std::shared_ptr<RequestData> m_requestData;
};
