// Writes the seed corpus of the capture request decoder's fuzz target:
// valid records, made by our own serializer, that cover every field kind;
// and, given a second directory, the stored-file loader's seeds.
//   ips_make_capture_request_corpus <directory> [<load buffer directory>]

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeAuxInfo.h"
#include "stage/StoredFileWriter.h"

namespace {

using ImageEnhance::QireCaptureRequest;
using ImageEnhance::SerializeAuxInfo;

// Fills four parallel lists with one entry per frame. The address ranges join without gaps: with 5
// frames the last one starts at 4 * 65536 = 262144 and ends at 327680.
SerializeAuxInfo Aux(yx::SerializeBufferType type, yx::BufferCompressType compress, uint64_t id, unsigned int frames)
{
    SerializeAuxInfo aux;
    aux.m_serializeType = type;
    aux.m_compressType = compress;
    aux.m_bufferId = id;
    for (unsigned int i = 0; i < frames; ++i) {
        aux.AddFrameIndex(i);
        aux.AddTimeStamp(1700000000000ull + i * 33333);
        // Widened before multiplying, so the product is computed in 64 bits.
        aux.AddAddrOffSet(static_cast<uint64_t>(i) * 65536);
        aux.AddAddrSize(65536);
    }
    return aux;
}

bool WriteBytes(const std::string &dir, const std::string &name, const std::string &bytes)
{
    // Binary mode keeps newline and zero bytes as they are, and an older seed of the same name is
    // replaced.
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Asks the request for its size first, then lets it serialize into a buffer of exactly that size.
// A failed Serialize yields an empty string, which callers treat as an error.
std::string Encode(const QireCaptureRequest &request)
{
    uint64_t size = 0;
    request.GetSerializeSize(size);
    std::string bytes(static_cast<size_t>(size), '\0');
    yx::SerializeInfo info{reinterpret_cast<uint8_t *>(bytes.data()), bytes.size(), 0};
    return request.Serialize(info) == 0 ? bytes : std::string();
}

bool Write(const std::string &dir, const std::string &name, const QireCaptureRequest &request)
{
    const std::string bytes = Encode(request);
    // An empty encoding is a failure and leaves no file, so even the request without any fields
    // has to encode to some bytes.
    return !bytes.empty() && WriteBytes(dir, name, bytes);
}

// The seeds of the stored-file loader's target, made with the one writer
// of the stored-file wrapper: the valid shapes and one of each refusal.
bool WriteLoadBufferCorpus(const std::string &dir, const QireCaptureRequest &record)
{
    using yx::StoredFileWriter;
    // Twelve bytes; behind an eight-byte length they make the file of 20 that the last seed's name
    // speaks of.
    const std::string payload = "0123456789ab";
    const std::string recordBytes = Encode(record);
    // The declared length is set against what follows it: 15 for 12 bytes present, 4 for 16
    // present, 0 for 3 present, and 2^63 for 16. The short header passes its count of 3
    // explicitly, because its zero bytes would otherwise end the string. The chain stops at the
    // first seed that fails.
    return !recordBytes.empty() && WriteBytes(dir, "empty", "") &&
           WriteBytes(dir, "huge_length", StoredFileWriter::EncodeWithLength(1ULL << 63, std::string(16, 'x'))) &&
           WriteBytes(dir, "length_equals_file", StoredFileWriter::EncodeWithLength(8, "")) &&
           WriteBytes(dir, "length_zero", StoredFileWriter::EncodeWithLength(0, "abc")) &&
           WriteBytes(dir, "payload_cut_short", StoredFileWriter::EncodeWithLength(15, payload)) &&
           WriteBytes(dir, "short_header", std::string("\x05\x00\x00", 3)) &&
           WriteBytes(dir, "stored_capture_record", StoredFileWriter::Encode(recordBytes)) &&
           WriteBytes(dir, "trailing_bytes", StoredFileWriter::EncodeWithLength(4, "payload-and-more")) &&
           WriteBytes(dir, "valid_12_of_20", StoredFileWriter::Encode(payload));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY [LOAD_BUFFER_DIRECTORY]\n", argv[0]);
        // Wrong usage gives 2, a failed write gives 1, so a calling script can tell them apart.
        return 2;
    }
    const std::string dir = argv[1];
    // Once this turns false the remaining seeds are skipped, but the closing message and exit
    // status are still reached.
    bool ok = true;

    QireCaptureRequest empty;
    ok = ok && Write(dir, "empty", empty);

    QireCaptureRequest capture;
    capture.m_version = "ALN-AL00 5.0.0.128(SP8C00E128R4P3)";
    capture.SetFeatureId("night_mode");
    capture.m_deviceId = 0;
    capture.m_reqType = 1;
    capture.AddBuffer(1, 1001);
    capture.AddBuffer(2, 1002);
    capture.AddBuffer(3, 1003);
    capture.SetSerializeInfos(
        {Aux(yx::SerializeBufferType::SERIALIZE_FRAME, yx::BufferCompressType::COMPRESS_NONE, 2001, 5),
         Aux(yx::SerializeBufferType::SERIALIZE_STAT_INFO, yx::BufferCompressType::COMPRESS_ZLIB, 2002, 5)});
    ok = ok && Write(dir, "capture_3_buffers_5_frames", capture);
    if (argc == 3) {
        // The same capture record is wrapped as a stored file, so the loader gets a payload that
        // is a real record.
        ok = ok && WriteLoadBufferCorpus(argv[2], capture);
    }

    QireCaptureRequest video;
    video.m_version = "5.0";
    video.SetFeatureId("video_hdr");
    video.m_deviceId = 2;
    video.m_reqType = 2;
    // Covers a record with no buffers and several aux entries. SERIALIZE_FRAME occurs twice, with
    // different ids, compression and frame counts, so the type alone does not identify an entry.
    video.SetSerializeInfos(
        {Aux(yx::SerializeBufferType::SERIALIZE_FRAME, yx::BufferCompressType::COMPRESS_ZLIB, 3001, 3),
         Aux(yx::SerializeBufferType::SERIALIZE_RAW, yx::BufferCompressType::COMPRESS_NONE, 3002, 3),
         Aux(yx::SerializeBufferType::SERIALIZE_DB_INFO, yx::BufferCompressType::COMPRESS_NONE, 3003, 3),
         Aux(yx::SerializeBufferType::SERIALIZE_FRAME, yx::BufferCompressType::COMPRESS_NONE, 3004, 1)});
    ok = ok && Write(dir, "video_4_aux", video);

    QireCaptureRequest strings;
    // The length 7 is needed because of the zero byte after the v. A quote, a backslash, a
    // two-byte UTF-8 character and 0xFF, which is never valid in UTF-8, follow.
    strings.m_version = std::string("v\0\"\\\xC3\xA4\xFF", 7);
    strings.SetFeatureId(std::string(200, 'f'));
    // A negative id here and the largest 64-bit value below exercise the ends of the integer
    // fields.
    strings.m_deviceId = -1;
    strings.m_reqType = 3;
    strings.AddBuffer(7, 0xFFFFFFFFFFFFFFFFull);
    ok = ok && Write(dir, "odd_strings", strings);

    std::printf("%s\n", ok ? "corpus written" : "writing the corpus failed");
    return ok ? 0 : 1;
}
