/*
 * Builds a data file and its index in memory, so that each recorded offset points at the length
 * field of the matching block. Frames go through AddFrame, which compresses if needed and passes
 * the result to AddBlock, the one place where index and data grow. The static helpers do not touch
 * this state.
 */
#include "serialize/SerializeFrameWriter.h"

#include <zlib.h>

#include "common/QIRDefines.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/serialize.h"
#include "stage/StagePaths.h"
#include "stage/StoredFileWriter.h"

namespace ImageEnhance {

SerializeFrameWriter::SerializeFrameWriter(yx::SerializeBufferType type, yx::BufferCompressType compressType,
                                           uint64_t bufferId, uint64_t baseOffset)
    : m_baseOffset(baseOffset)
{
    m_aux.m_serializeType = type;
    m_aux.m_compressType = compressType;
    m_aux.m_bufferId = bufferId;
}

int SerializeFrameWriter::AddFrame(unsigned int frameIndex, uint64_t timestamp, const std::string &bytes, int level)
{
    if (m_aux.m_compressType != yx::BufferCompressType::COMPRESS_ZLIB) {
        AddBlock(frameIndex, timestamp, bytes.size(), bytes, bytes.size());
        return 0;
    }
    // The worst-case size for this input, so compress2 cannot run out of room.
    uLongf packedSize = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &packedSize, reinterpret_cast<const Bytef *>(bytes.data()),
                  static_cast<uLong>(bytes.size()), level) != Z_OK) {
        return -1;
    }
    // Cut to the real stream length before its size is recorded as the stored length.
    packed.resize(packedSize);
    AddBlock(frameIndex, timestamp, packed.size(), packed, bytes.size());
    return 0;
}

void SerializeFrameWriter::AddBlock(unsigned int frameIndex, uint64_t timestamp, uint64_t storedLength,
                                    const std::string &block, uint64_t recordedSize)
{
    m_aux.AddFrameIndex(frameIndex);
    m_aux.AddTimeStamp(timestamp);
    // Must be computed before the block is appended. With a base offset of 100, a first block of
    // 20 bytes is indexed at 100 and, after its 8-byte length, the next one at 128.
    m_aux.AddAddrOffSet(m_baseOffset + m_data.size());
    m_aux.AddAddrSize(recordedSize);
    m_data += yx::StoredFileWriter::EncodeWithLength(storedLength, block);
}

std::string SerializeFrameWriter::DataFilePath(uint32_t reqType, uint64_t bufferId)
{
    auto paths = QIR_PATH_MAP.find(static_cast<QIRReqType>(reqType));
    if (paths == QIR_PATH_MAP.end()) {
        return std::string();
    }
    return paths->second.extraPath + std::to_string(bufferId);
}

std::string SerializeFrameWriter::RecordPayload(const QireCaptureRequest &request)
{
    uint64_t size = 0;
    request.GetSerializeSize(size);
    std::string bytes(size, '\0');
    yx::SerializeInfo info;
    info.buffer = reinterpret_cast<uint8_t *>(&bytes[0]);
    info.size = size;
    info.index = 0;
    if (request.Serialize(info) != 0) {
        return std::string();
    }
    // The size computed beforehand only provides the room; the final write position sets the
    // length.
    bytes.resize(info.index);
    return bytes;
}

std::string SerializeFrameWriter::ImageLikeBytes(unsigned int seed, size_t size)
{
    constexpr size_t ROW = 1920;
    std::string bytes(size, '\0');
    // Adding 1 keeps seed 0 from starting the noise at zero.
    uint32_t noise = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < size; ++i) {
        noise = noise * 1103515245u + 12345u;
        // The value rises by one every 16 bytes and every 4 rows. At byte 7712, column 32 of row
        // 4, it is 2 + 1 plus the seed and 0 to 3 of noise.
        bytes[i] = static_cast<char>(((i % ROW) / 16 + (i / ROW) / 4 + seed + ((noise >> 16) & 3)) & 0xFF);
    }
    return bytes;
}

}  // namespace ImageEnhance
