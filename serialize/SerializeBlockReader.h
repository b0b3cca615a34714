#pragma once

// The frame parser's block reading: one block of a serialized data file read
// through the stage format's block reader (which checks its length) into a
// heap buffer and inflated when its kind is zlib-compressed, or a raw frame
// read into a camera buffer. Called by QireSerializeParser with the file
// table's lock held; holds no state of its own.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/CameraBuffer.h"
#include "serialize/FrameInflater.h"
#include "serialize/QirNormalBuffer.h"
#include "serialize/SerializeTypes.h"

namespace yx {

class SerializeBlockReader {
public:
    // The block at `offset`, inflated to the recorded decoded `size` for
    // COMPRESS_ZLIB; `size` becomes the bytes handed out. Null (logged) when
    // the block is refused, cannot be allocated, read or inflated.
    static std::shared_ptr<QirNormalBuffer> ReadFrameBlock(FILE *fp, BufferCompressType compressType, uint64_t offset,
                                                           uint64_t &size, FrameInflater::Engine engine);
    // Inflates a block of `extraSize` stored bytes to the recorded `size`
    // (in: the room, out: the bytes produced); any other compression hands
    // the block back with `size` = `extraSize`.
    static std::shared_ptr<QirNormalBuffer> Inflate(std::shared_ptr<QirNormalBuffer> buffer, uint64_t extraSize,
                                                    BufferCompressType compressType, uint64_t &size,
                                                    FrameInflater::Engine engine);
    // The raw frame block at `offset` into a new camera buffer, never
    // inflated; 0, or -1 (logged) when refused or not read whole.
    static int ReadRawBlock(FILE *fp, uint64_t offset, std::shared_ptr<YxCamera::ICameraBuffer> &buffer);
};

}  // namespace yx
