// Writes the seed corpus of the frame parser's fuzz target: requests made
// with our own record and frame-data writers, every kind sharing one data
// file (see fuzz/SerializeParserFuzzer.cpp for the input layout).
//   ips_make_serialize_parser_corpus <directory>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeFrameWriter.h"

namespace {

using ImageEnhance::QireCaptureRequest;
using ImageEnhance::SerializeFrameWriter;
using yx::BufferCompressType;
using yx::SerializeBufferType;

// Shared by every writer here, so the kinds of one request refer to the same data file and differ
// by where their bytes start in it.
constexpr uint64_t DATA_FILE_ID = 1;
constexpr uint64_t FIRST_TIMESTAMP = 1700000000000ull;
// Frame f is stamped FIRST_TIMESTAMP + f * FRAME_PERIOD, so frame 2 lies 66666 after frame 0.
constexpr uint64_t FRAME_PERIOD = 33333;

std::string FrameBytes(unsigned int frame, size_t size)
{
    return SerializeFrameWriter::ImageLikeBytes(frame, size);
}

// frameBytes is the length handed to AddFrame, before the writer applies the compression named
// beside it.
struct Kind {
    SerializeBufferType type;
    BufferCompressType compress;
    size_t frameBytes;
};

// One request whose kinds all live in one data file, one after another.
class Seed {
public:
    explicit Seed(uint32_t reqType) { m_request.m_reqType = reqType; }

    // The new writer starts at the current end of m_data, so the previous one must be closed first
    // or both would claim the same offset. The returned reference lasts only until the next Add,
    // which may move the vector's elements.
    SerializeFrameWriter &Add(const Kind &kind)
    {
        m_writers.emplace_back(kind.type, kind.compress, DATA_FILE_ID, m_data.size());
        return m_writers.back();
    }
    // Closes the writer last added: its bytes join the data file.
    void Close()
    {
        // Call this once per Add: a second call would append the same bytes and the same info
        // again.
        m_data += m_writers.back().GetData();
        m_infos.push_back(m_writers.back().GetAuxInfo());
    }

    // Lays the file out as a 4-byte record length, the record, then the data of the closed
    // writers. An empty record gives false before a file is opened.
    bool Write(const std::string &path)
    {
        m_request.SetFeatureId("video_hdr");
        m_request.m_version = "5.0";
        m_request.SetSerializeInfos(m_infos);
        std::string record = SerializeFrameWriter::RecordPayload(m_request);
        if (record.empty()) {
            return false;
        }
        std::string bytes(4, '\0');
        // The length is stored lowest byte first whatever the host's byte order: 300 (0x12C)
        // becomes 2C 01 00 00.
        for (size_t i = 0; i < 4; ++i) {
            bytes[i] = static_cast<char>((record.size() >> (8 * i)) & 0xFF);
        }
        bytes += record + m_data;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }

private:
    QireCaptureRequest m_request;
    std::vector<SerializeFrameWriter> m_writers;
    std::vector<ImageEnhance::SerializeAuxInfo> m_infos;
    std::string m_data;
};

// Adds one complete kind, from Add to Close. On a refused frame it returns false with the writer
// still unclosed, so its bytes never join the data; the callers then skip Write through their ok
// flag.
bool AddFrames(Seed &seed, const Kind &kind, unsigned int frames, uint64_t rawShift = 0)
{
    SerializeFrameWriter &writer = seed.Add(kind);
    for (unsigned int f = 0; f < frames; ++f) {
        if (writer.AddFrame(f, FIRST_TIMESTAMP + f * FRAME_PERIOD + rawShift, FrameBytes(f, kind.frameBytes)) != 0) {
            return false;
        }
    }
    seed.Close();
    return true;
}

}  // namespace

// Returns 2 for wrong usage, 1 for a failure and 0 for success. Once ok is false the remaining
// seeds are not written, while files finished earlier stay in the directory.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const Kind frameZlib{SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, 600};
    const Kind frameNone{SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, 200};
    const Kind dbNone{SerializeBufferType::SERIALIZE_DB_INFO, BufferCompressType::COMPRESS_NONE, 40};
    const Kind statZlib{SerializeBufferType::SERIALIZE_STAT_INFO, BufferCompressType::COMPRESS_ZLIB, 120};
    const Kind raw{SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, 64};
    bool ok = true;

    Seed all(1);
    // The shift puts each raw frame 1000 after the same frame of the other kinds, well below one
    // FRAME_PERIOD, so the timestamps are close but not equal.
    ok = ok && AddFrames(all, frameZlib, 3) && AddFrames(all, dbNone, 3) && AddFrames(all, statZlib, 3) &&
         AddFrames(all, raw, 3, 1000);
    ok = ok && all.Write(dir + "capture_4_kinds_3_frames");

    Seed video(2);
    ok = ok && AddFrames(video, frameNone, 2) && AddFrames(video, raw, 2);
    ok = ok && video.Write(dir + "video_frame_and_raw");

    Seed full(1);
    ok = ok && AddFrames(full, frameZlib, 11) && AddFrames(full, dbNone, 11);
    ok = ok && full.Write(dir + "capture_11_frames");

    // Frame 1's block has a stored length of 0 and frame 2's stream is cut
    // short; the stat stream claims more than it holds.
    Seed damaged(1);
    {
        SerializeFrameWriter &frames = damaged.Add(frameZlib);
        ok = ok && frames.AddFrame(0, FIRST_TIMESTAMP, FrameBytes(0, 300)) == 0;
        frames.AddBlock(1, FIRST_TIMESTAMP + FRAME_PERIOD, 0, "", 300);
        damaged.Close();
        SerializeFrameWriter &stats = damaged.Add(statZlib);
        // Never part of the seed: it only produces a real compressed stream, which the two stat
        // blocks below then misdescribe or cut.
        SerializeFrameWriter probe(statZlib.type, statZlib.compress, DATA_FILE_ID);
        ok = ok && probe.AddFrame(0, FIRST_TIMESTAMP, FrameBytes(0, 120)) == 0;
        std::string stream = probe.GetData().substr(8);
        // The stored length agrees with the half that is passed, so the damage shows only when the
        // stream ends early.
        stats.AddBlock(0, FIRST_TIMESTAMP, stream.size() / 2, stream.substr(0, stream.size() / 2), 120);
        // The stream is whole but was made from 120 bytes, while the block claims 1 << 20 =
        // 1048576.
        stats.AddBlock(1, FIRST_TIMESTAMP + FRAME_PERIOD, stream.size(), stream, 1 << 20);
        damaged.Close();
    }
    ok = ok && damaged.Write(dir + "damaged_blocks");

    std::printf("%s\n", ok ? "corpus written" : "writing the corpus failed");
    return ok ? 0 : 1;
}
