#pragma once

// What the IPS controller sees of a request generator: a stream of items for
// the image processing server, produced on a thread of the generator's own
// and taken one by one with GetData until a terminal status.

#include <cstdint>
#include <memory>
#include <utility>

#include "common/QirBuffer.h"

namespace ImageEnhance {
class IpsFrame;
class QireCaptureRequest;
}  // namespace ImageEnhance

class IIpsRequestGenerator {
public:
    enum class RetStatus : int32_t {
        OK = 0,        // an item; more follow
        FAILED = 1,    // production failed; no more items
        STOPPED = 2,   // the generator was stopped
        FINISHED = 3,  // the last item
        PAUSED = 4,    // production paused
    };

    // One item for the server. Empty when all five pointers are empty.
    struct DataCollection {
        std::shared_ptr<QirBuffer> firstBuffer;
        std::shared_ptr<QirBuffer> secondBuffer;
        std::shared_ptr<QirBuffer> spareBuffer;
        std::shared_ptr<QirBuffer> thirdBuffer;
        std::shared_ptr<ImageEnhance::IpsFrame> frame;
        int32_t auxValue = 0;

        bool IsEmpty() const
        {
            return firstBuffer == nullptr && secondBuffer == nullptr && spareBuffer == nullptr &&
                   thirdBuffer == nullptr && frame == nullptr;
        }
        bool HasBuffers() const
        {
            return firstBuffer != nullptr || secondBuffer != nullptr || spareBuffer != nullptr ||
                   thirdBuffer != nullptr;
        }
    };

    using Item = std::pair<RetStatus, DataCollection>;

    virtual ~IIpsRequestGenerator() = default;
    // Starts production: 0, or -1 when no production thread could be made.
    virtual int32_t Start() = 0;
    virtual int32_t Stop() = 0;
    virtual std::shared_ptr<ImageEnhance::QireCaptureRequest> GetQirRequest() const = 0;
    // Blocks until an item or a terminal status is available.
    virtual Item GetData() = 0;
    virtual uint64_t GetReqId() const = 0;
    // On the production thread, before the first item; 0 on success.
    virtual int32_t OnStart() = 0;
    // One item, on the production thread.
    virtual Item GenerateData() = 0;
    // On the production thread, after the last item.
    virtual void OnStop() = 0;
};
