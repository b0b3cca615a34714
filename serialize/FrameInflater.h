#pragma once

// Inflates the zlib streams of serialized frame blocks. libdeflate, when the
// build has it, is the fast path; zlib's uncompress2 is the fall-back and the
// reference: every call gives exactly what uncompress2 gives for the same
// arguments (result code, produced and consumed lengths, bytes), damaged
// streams included, because a stream libdeflate refuses is handed to zlib.

#include <cstdint>

namespace yx {

class FrameInflater {
public:
    enum class Engine {
        ZLIB,
        LIBDEFLATE,
    };

    // LIBDEFLATE when the build has it, ZLIB otherwise.
    static Engine DefaultEngine();
    static bool HasLibdeflate();

    // uncompress2's contract: `destLen` in = room at `dest`, out = bytes
    // produced; `sourceLen` in = bytes at `source`, out = bytes consumed.
    // Returns zlib's result code (Z_OK = 0). LIBDEFLATE without the library
    // runs zlib.
    static int Uncompress2(Engine engine, uint8_t *dest, uint64_t &destLen, const uint8_t *source, uint64_t &sourceLen);
};

}  // namespace yx
