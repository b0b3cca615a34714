#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ImageEnhanceServerRetBuffer.h"
#include "executor/handlers/CmdHandlerBase.h"

namespace YxCamera {
class ICameraBuffer;
}

// Loads a request's cloud files into camera buffers, marks each with a blob
// trailer that gives the content length, and returns them in the command.
// Runs on the caller's thread.
class GetRawDataHandler : public CmdHandlerBase {
public:
    // The trailer takes the last 8 bytes of a buffer: the blob id (16 bits)
    // at size - 8 and the content length (32 bits) at size - 4, little-endian.
    static constexpr uint64_t BLOB_TRAILER_SIZE = 8;
    static constexpr uint16_t BLOB_ID = 0x00FF;
    // The buffer description the uploader expects, the one the cloud store
    // allocates its buffers with.
    static constexpr uint64_t RAW_DATA_FORMAT = 0x100000801ULL;

    explicit GetRawDataHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::GET_RAW_DATA, name) {}

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // Writes the trailer into the buffer and describes it for the server.
    ImageEnhance::ImageEnhanceServerRetBuffer GetRawData(std::shared_ptr<YxCamera::ICameraBuffer> buffer,
                                                         uint64_t length) const;
    // Writes the trailer into the `size` bytes at `data`; a buffer without
    // room for it (or none) is refused with an error line and left alone.
    void FormatBlob(unsigned char *data, uint64_t size, uint64_t length) const;
};
