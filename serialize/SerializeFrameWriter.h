#pragma once

// Writes serialized frame data the way the capture path of the host stores
// it: the data file of one buffer kind (per frame a block in the stored-file
// wrapper of StoredFileWriter: an 8-byte little-endian stored length N, then
// N bytes, a zlib stream for COMPRESS_ZLIB) and the aux entry of the request
// record that indexes it. The service only reads these files (through
// FrameBlockReader); the tests, the fuzz corpus, the benchmarks and the
// tools write them with this.

#include <cstdint>
#include <string>

#include "serialize/SerializeAuxInfo.h"
#include "serialize/SerializeTypes.h"

namespace ImageEnhance {

class QireCaptureRequest;

class SerializeFrameWriter {
public:
    // `baseOffset` is where this writer's data begins in the data file, for
    // several kinds sharing one file.
    SerializeFrameWriter(yx::SerializeBufferType type, yx::BufferCompressType compressType, uint64_t bufferId,
                         uint64_t baseOffset = 0);

    // Appends one frame (deflated at `level` for COMPRESS_ZLIB) and indexes
    // it with its decoded size. -1 when zlib fails.
    int AddFrame(unsigned int frameIndex, uint64_t timestamp, const std::string &bytes, int level = -1);
    // Appends a block exactly as given, for damaged files: the stored length
    // field, the block's bytes and the decoded size the record claims.
    void AddBlock(unsigned int frameIndex, uint64_t timestamp, uint64_t storedLength, const std::string &block,
                  uint64_t recordedSize);

    const SerializeAuxInfo &GetAuxInfo() const { return m_aux; }
    const std::string &GetData() const { return m_data; }

    // Device path of a kind's data file: the request type's extra directory
    // followed by the buffer id; empty for a type without stage directories.
    static std::string DataFilePath(uint32_t reqType, uint64_t bufferId);
    // A request record as the payload of its stored file (without the
    // length wrapper); empty when it cannot be serialized.
    static std::string RecordPayload(const QireCaptureRequest &request);
    // Image-like frame content for tests and benchmarks: a smooth gradient
    // over 1920-byte rows with two bits of noise, which zlib compresses about
    // 2:1. Different seeds give different frames.
    static std::string ImageLikeBytes(unsigned int seed, size_t size);

private:
    SerializeAuxInfo m_aux;
    uint64_t m_baseOffset;
    std::string m_data;
};

}  // namespace ImageEnhance
