/*
 * Fills the command with one described buffer per cloud file of its uuid. Execute fetches the
 * files, GetRawData describes each buffer, and FormatBlob stamps the end of its memory in place,
 * without a copy. When the fetch fails, its code is returned and the command's lists stay as they
 * were.
 */
#include "executor/handlers/GetRawDataHandler.h"

#include <utility>
#include <vector>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/handlers/HandlerCommand.h"
#include "host/CameraBuffer.h"
#include "image_enhance/CloudFileManager.h"
#include "platform/Log.h"
#include "request/CloudFileBuffer.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<GetRawDataHandler>("GetRawDataHandler");

constexpr uint64_t BLOB_LENGTH_OFFSET = 4;

// Shifting out one byte at a time gives the same order on any host and needs no alignment of the
// target address.
void StoreLittleEndian(unsigned char *at, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

int32_t GetRawDataHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    IPS_LOGI("enter GetRawDataHandler.");
    IPS_HANDLER_NARROW(GetRawDataCommand, getRawDataCommand, command);
    (void)callback;
    std::vector<CloudFileBuffer> files;
    const int32_t ret = CloudFileManager::GetInstance().GetRequest(getRawDataCommand->m_uuid, files);
    if (ret != QIRCResultSuccess) {
        IPS_LOGE("GetRequest failed!");
        return ret;
    }
    for (const CloudFileBuffer &file : files) {
        getRawDataCommand->m_resultBuffers.push_back(GetRawData(file.buffer, file.size));
        // Keeps the memory alive as long as the command.
        getRawDataCommand->m_heldBuffers.push_back(file.buffer);
    }
    return QIRCResultSuccess;
}

ImageEnhance::ImageEnhanceServerRetBuffer GetRawDataHandler::GetRawData(std::shared_ptr<YxCamera::ICameraBuffer> buffer,
                                                                        uint64_t length) const
{
    ImageEnhance::ImageEnhanceServerRetBuffer ret;
    ret.reserved = 0;
    ret.format = RAW_DATA_FORMAT;
    // A missing buffer is still described, with a null pointer in the result, so the entries keep
    // matching the files one to one.
    if (buffer != nullptr) {
        FormatBlob(static_cast<unsigned char *>(buffer->GetVirtualAddress()), buffer->GetBufferSize(), length);
    } else {
        IPS_GUARD_LOG("buffer == nullptr");
    }
    ret.buffer = std::move(buffer);
    return ret;
}

void GetRawDataHandler::FormatBlob(unsigned char *data, uint64_t size, uint64_t length) const
{
    // The trailer sits at the buffer's end; a smaller buffer would be written before its start.
    if (data == nullptr || size < BLOB_TRAILER_SIZE) {
        IPS_LOGE("no room for the blob trailer, size = %{public}lu", size);
        return;
    }
    // With size 4096 the id goes to bytes 4088 and 4089 as FF 00, and a length of 0x12345 to bytes
    // 4092 to 4095 as 45 23 01 00; bytes 4090 and 4091 keep their content.
    StoreLittleEndian(data + size - BLOB_TRAILER_SIZE, BLOB_ID, sizeof(uint16_t));
    StoreLittleEndian(data + size - BLOB_LENGTH_OFFSET, length & 0xFFFFFFFFULL, sizeof(uint32_t));
}
