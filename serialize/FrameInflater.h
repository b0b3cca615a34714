#pragma once

// Inflates the zlib streams of serialized frame blocks. libdeflate, when the
// build has it, is the fast path; zlib's uncompress2 is the fall-back and the
// reference: a call gives what uncompress2 gives for the same arguments
// (result code, produced and consumed lengths, bytes), damaged streams
// included, because a stream libdeflate refuses is handed to zlib.
//
// One difference stays, since only decoding the stream a second time could
// find it: a Huffman table of a single one-bit codeword is incomplete, and
// libdeflate decodes both bit values as that codeword where zlib refuses the
// unused one (Z_DATA_ERROR). A damaged stream that uses it, with a matching
// checksum, inflates on the fast path only. The equality test pins it.

#include <cstdint>

namespace yx {

class FrameInflater {
public:
    enum class Engine {
        ZLIB,
        LIBDEFLATE,
    };

    // LIBDEFLATE when the build has it, ZLIB otherwise; see above for the
    // one stream the two decode differently.
    static Engine DefaultEngine();
    static bool HasLibdeflate();

    // uncompress2's contract: `destLen` in = room at `dest`, out = bytes
    // produced; `sourceLen` in = bytes at `source`, out = bytes consumed.
    // Returns zlib's result code (Z_OK = 0). LIBDEFLATE without the library
    // runs zlib.
    static int Uncompress2(Engine engine, uint8_t *dest, uint64_t &destLen, const uint8_t *source, uint64_t &sourceLen);
};

}  // namespace yx
