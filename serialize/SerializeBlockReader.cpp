/*
 * Loads one length-prefixed block from an open file into a heap buffer, or into a camera buffer
 * for a raw frame. The length read takes the offset and the block read takes none, so the second
 * continues from where the first left the stream and nothing else may move it in between. A zlib
 * block is then inflated into a second buffer whose size comes from the index record, so that size
 * is checked before it is used for an allocation.
 */
#include "serialize/SerializeBlockReader.h"

#include <zlib.h>

#include <new>
#include <utility>

#include "platform/Log.h"
#include "stage/FrameBlockReader.h"

namespace yx {

namespace {

// No zlib stream inflates to more than about 1032 times its own length (a
// 258-byte match coded in two bits), so a recorded size beyond that cannot
// be right.
constexpr uint64_t ZLIB_MAX_EXPANSION = 1032;
// Camera buffer description of a raw frame for the display side.
constexpr uint32_t RAW_BUFFER_FORMAT = 257;
constexpr uint64_t RAW_BUFFER_USAGE = 2049;

}  // namespace

std::shared_ptr<QirNormalBuffer> SerializeBlockReader::ReadFrameBlock(FILE *fp, BufferCompressType compressType,
                                                                      uint64_t offset, uint64_t &size,
                                                                      FrameInflater::Engine engine)
{
    // Zero is the refusal value, so a block with no stored bytes is never handed out.
    const uint32_t extraSize = FrameBlockReader::ReadLength(fp, offset, platform::LOG_INFO);
    if (extraSize == 0) {
        return nullptr;
    }
    std::shared_ptr<QirNormalBuffer> buffer(new (std::nothrow) QirNormalBuffer(extraSize));
    if (buffer == nullptr || buffer->GetAddr() == nullptr) {
        IPS_LOGE("malloc buffer failed extra size: %{public}zu", static_cast<size_t>(extraSize));
        return nullptr;
    }
    if (!FrameBlockReader::ReadBlock(fp, buffer->GetAddr(), extraSize)) {
        return nullptr;
    }
    auto result = Inflate(std::move(buffer), extraSize, compressType, size, engine);
    if (result == nullptr) {
        IPS_LOGE("uncompress failed ");
    }
    return result;
}

std::shared_ptr<QirNormalBuffer> SerializeBlockReader::Inflate(std::shared_ptr<QirNormalBuffer> buffer,
                                                               uint64_t extraSize, BufferCompressType compressType,
                                                               uint64_t &size, FrameInflater::Engine engine)
{
    IPS_CHECK_RETURN_RET(buffer == nullptr, nullptr);
    if (compressType != BufferCompressType::COMPRESS_ZLIB) {
        size = extraSize;
        return buffer;
    }
    // The division guards the multiplication against wrapping. With 1000 stored bytes the limit is
    // 1032000, so a recorded size of 2000000 is refused. The separate 32-bit test keeps the
    // narrowing cast for the output buffer lossless.
    const bool beyondExpansion = extraSize <= UINT64_MAX / ZLIB_MAX_EXPANSION && size > extraSize * ZLIB_MAX_EXPANSION;
    if (size > UINT32_MAX || beyondExpansion) {
        IPS_LOGE("invalid unzip size: %{public}zu, extra size: %{public}zu", static_cast<size_t>(size),
                 static_cast<size_t>(extraSize));
        return nullptr;
    }
    std::shared_ptr<QirNormalBuffer> out(new (std::nothrow) QirNormalBuffer(static_cast<uint32_t>(size)));
    if (out == nullptr || (size != 0 && out->GetAddr() == nullptr)) {
        IPS_LOGE("malloc buffer failed unzip size: %{public}zu", static_cast<size_t>(size));
        return nullptr;
    }
    // Working copies keep the caller's recorded size unchanged when inflating fails.
    uint64_t destLen = size;
    uint64_t sourceLen = extraSize;
    int result = FrameInflater::Uncompress2(engine, static_cast<uint8_t *>(out->GetAddr()), destLen,
                                            static_cast<const uint8_t *>(buffer->GetAddr()), sourceLen);
    if (result != Z_OK) {
        IPS_LOGE("uncompress failed! result is %{public}d", result);
        return nullptr;
    }
    IPS_LOGD("before unzip size: %{public}zu, after unzip size: %{public}zu", static_cast<size_t>(sourceLen),
             static_cast<size_t>(destLen));
    // uncompress2 produces at most the room it was given, which fits 32 bits.
    size = destLen;
    // The stream may yield less than the room allocated. With a recorded size of 4096 and 4000
    // bytes produced, both the buffer's size and the caller's become 4000.
    out->SetSize(static_cast<uint32_t>(destLen));
    return out;
}

int SerializeBlockReader::ReadRawBlock(FILE *fp, uint64_t offset, std::shared_ptr<YxCamera::ICameraBuffer> &buffer)
{
    const uint32_t extraSize = FrameBlockReader::ReadLength(fp, offset, platform::LOG_DEBUG);
    if (extraSize == 0) {
        return -1;
    }
    std::shared_ptr<YxCamera::ICameraBuffer> cameraBuffer =
        YxCamera::CameraBufferInterface::AllocCamBuffer(extraSize, 1, RAW_BUFFER_FORMAT, RAW_BUFFER_USAGE, "rawBuffer");
    IPS_CHECK_RETURN_RET(cameraBuffer == nullptr, -1);
    if (!FrameBlockReader::ReadBlock(fp, cameraBuffer->GetVirtualAddress(), extraSize)) {
        return -1;
    }
    // The caller's pointer is replaced only once the whole block has been read, so on -1 it still
    // holds what it held before.
    buffer = std::move(cameraBuffer);
    return 0;
}

}  // namespace yx
