#pragma once

// The kinds of serialized buffers and their compression, as stored in capture
// request records. Both are 32 bits wide on the wire and are never
// range-checked when read: a reader gets whatever number was stored.

#include <cstdint>

namespace yx {

enum class SerializeBufferType : uint32_t {
    SERIALIZE_DB_INFO = 1,
    SERIALIZE_EXTRA_B = 2,
    SERIALIZE_EXTRA_C = 3,
    SERIALIZE_FRAME = 4,
    SERIALIZE_STAT_INFO = 7,
    SERIALIZE_RAW = 8,
};

// Readers treat any value other than COMPRESS_ZLIB as uncompressed.
enum class BufferCompressType : uint32_t {
    COMPRESS_NONE = 0,
    COMPRESS_ZLIB = 1,
};

}  // namespace yx
