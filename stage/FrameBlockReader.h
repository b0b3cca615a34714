#pragma once

// Reader of one block of a serialized frame data file: at the offset the
// request record gives, an 8-byte little-endian stored length N (the field
// of the stored-file wrapper, see StoredFileReader), then N bytes. Both
// paths of the frame parser, the frame blocks and the raw frames, read
// their blocks with this; SerializeFrameWriter writes them.

#include <cstdint>
#include <cstdio>

#include "platform/Log.h"

namespace yx {

class FrameBlockReader {
public:
    // A block is read into one buffer whose size is 32 bits wide.
    static constexpr uint64_t MAX_BLOCK_BYTES = UINT32_MAX;

    // Reads the stored length N of the block at `offset`, logs it at
    // `sizeLevel` and checks it before anything is allocated: 0 (logged)
    // when the file ends before the field, N is 0, the file holds fewer
    // than N bytes after the field, or N is more than MAX_BLOCK_BYTES.
    // Otherwise N, with the stream at the block's first byte.
    static uint32_t ReadLength(FILE *fp, uint64_t offset, platform::LogLevel sizeLevel);
    // Reads the `length` bytes after the field that ReadLength left the
    // stream at; false (logged) when fewer come.
    static bool ReadBlock(FILE *fp, void *dst, uint32_t length);
};

}  // namespace yx
