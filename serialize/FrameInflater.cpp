#include "serialize/FrameInflater.h"

#include <zlib.h>

#include <memory>

#ifdef IPS_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace yx {

namespace {

int ZlibUncompress2(uint8_t *dest, uint64_t &destLen, const uint8_t *source, uint64_t &sourceLen)
{
    uLongf produced = static_cast<uLongf>(destLen);
    uLong consumed = static_cast<uLong>(sourceLen);
    int ret = uncompress2(dest, &produced, source, &consumed);
    destLen = produced;
    sourceLen = consumed;
    return ret;
}

#ifdef IPS_HAVE_LIBDEFLATE
struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// True when libdeflate decoded the whole stream into the room given; any
// refusal (damaged data, too little room, no memory) is left to zlib.
bool FastUncompress(uint8_t *dest, uint64_t &destLen, const uint8_t *source, uint64_t &sourceLen)
{
    // uncompress2 decodes into a scratch byte when there is no room at all;
    // its result for that case is zlib's alone.
    if (destLen == 0 || dest == nullptr) {
        return false;
    }
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (d == nullptr) {
        return false;
    }
    size_t consumed = 0;
    size_t produced = 0;
    if (libdeflate_zlib_decompress_ex(d.get(), source, static_cast<size_t>(sourceLen), dest,
                                      static_cast<size_t>(destLen), &consumed, &produced) != LIBDEFLATE_SUCCESS) {
        return false;
    }
    destLen = produced;
    sourceLen = consumed;
    return true;
}
#endif

}  // namespace

FrameInflater::Engine FrameInflater::DefaultEngine()
{
    return HasLibdeflate() ? Engine::LIBDEFLATE : Engine::ZLIB;
}

bool FrameInflater::HasLibdeflate()
{
#ifdef IPS_HAVE_LIBDEFLATE
    return true;
#else
    return false;
#endif
}

int FrameInflater::Uncompress2(Engine engine, uint8_t *dest, uint64_t &destLen, const uint8_t *source,
                               uint64_t &sourceLen)
{
#ifdef IPS_HAVE_LIBDEFLATE
    if (engine == Engine::LIBDEFLATE) {
        uint64_t produced = destLen;
        uint64_t consumed = sourceLen;
        if (FastUncompress(dest, produced, source, consumed)) {
            destLen = produced;
            sourceLen = consumed;
            return Z_OK;
        }
    }
#else
    (void)engine;
#endif
    return ZlibUncompress2(dest, destLen, source, sourceLen);
}

}  // namespace yx
