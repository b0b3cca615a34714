/*
 * Builds serialized data files from known frames, runs a QireSerializeParser over them and checks
 * which entry each request gets, what is attached to it and what is logged. Start sets a producer
 * going that queues entries oldest first, and GetDeSerializeInfo weighs the requested timestamp
 * against the head of that list: a head too old is dropped, a head too new stays. The first match
 * sets a flag that lets later, older requests take the head anyway, so the order of lookups within
 * a test matters. Tolerances are read when the parser is constructed, so parameters are set before
 * that. Where a test depends on how far the producer has got, it waits for a log line.
 */
#include "serialize/QireSerializeParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "host/CameraBuffer.h"
#include "platform/Parameter.h"
#include "tests/serialize/ParserFixture.h"

namespace parsertest {
namespace {

constexpr uint64_t FRAME_ID = 41;
constexpr uint64_t RAW_ID = 48;
// The image tolerance in force when TIME_OFFSET_KEY is unset or cannot be used;
// TimeOffsetParameter pins the same number.
constexpr uint64_t DEFAULT_OFFSET = 16700;

class QireSerializeParserTest : public ParserTest {
protected:
    // Image frames only, compressed, with frame i stamped T0 + i * PERIOD. Without raw, db or stat
    // blocks, a lookup result depends on the image timestamps alone.
    std::shared_ptr<QireCaptureRequest> FrameRequest(unsigned int count)
    {
        return Request(
            {Frames(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, FRAME_ID, count)});
    }
};

struct WindowCase {
    const char *name;
    // Signed, because half of the cases ask for a time before the head: -16701 requests T0 -
    // 16701.
    int64_t shift;  // requested timestamp minus the head's
    bool matched;
    uint64_t matchedFrame;
    size_t errorLines;  // "front info timestamp is larger" lines
};

TEST_F(QireSerializeParserTest, ToleranceWindowEdges)
{
    // Signed so that -d - 1 gives -16701 instead of wrapping around.
    const int64_t d = static_cast<int64_t>(DEFAULT_OFFSET);
    const WindowCase cases[] = {
        {"exactly the offset below", -d, true, 0, 0},
        {"exactly the offset above", d, true, 0, 0},
        {"one further below", -d - 1, false, 0, 1},
        // The head is dropped and the next frame (PERIOD later) matches.
        {"one further above", d + 1, true, 1, 0},
    };
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        // A fresh parser for each case, since one match sets the flag that switches off the lower
        // edge of the window for later lookups.
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(FrameRequest(3)), 0);
        Entry entry = parser.GetDeSerializeInfo(1, static_cast<unsigned long>(static_cast<int64_t>(T0) + c.shift));
        EXPECT_EQ(entry != nullptr, c.matched);
        if (entry != nullptr) {
            EXPECT_EQ(entry->frameIndex, c.matchedFrame);
            EXPECT_EQ(entry->timestamp, T0 + c.matchedFrame * PERIOD);
            // The payload is rebuilt from its seed, the frame index plus 31 times the type number
            // 4: frame 0 has seed 124, frame 1 has 125. Comparing the bytes shows that the block
            // was inflated and belongs to this frame.
            EXPECT_EQ(Bytes(entry->frameInfo), FrameBytes(static_cast<unsigned int>(c.matchedFrame) + 4 * 31, 256));
        }
        // Only a head that is too new logs this line. Dropping a head that is too old, as for d +
        // 1, must not add one.
        EXPECT_EQ(CountPrefix("get deserialize info, front info timestamp is larger than timestamp"), c.errorLines);
        if (!c.matched) {
            // The head stayed in the list.
            Entry head = parser.GetDeSerializeInfo(1, T0);
            ASSERT_NE(head, nullptr);
            EXPECT_EQ(head->frameIndex, 0u);
        }
        parser.Stop();
    }
}

TEST_F(QireSerializeParserTest, OlderRequestIsMatchedToTheHeadAfterAFirstMatch)
{
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(FrameRequest(3)), 0);
    EXPECT_FALSE(parser.GetFindMatchedFrameFlag());
    // Before any match an older request finds nothing.
    EXPECT_EQ(parser.GetDeSerializeInfo(1, T0 - DEFAULT_OFFSET - 1), nullptr);
    Entry first = parser.GetDeSerializeInfo(1, T0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(parser.GetFindMatchedFrameFlag());
    // Frame 0 left the list with the first match, so the head is now frame 1. A request for 5 is
    // far below its window and is matched only because the flag is set.
    Entry bypassed = parser.GetDeSerializeInfo(1, 5);
    ASSERT_NE(bypassed, nullptr);
    EXPECT_EQ(bypassed->frameIndex, 1u);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "bypass matched by timestamp,, m_findMatchedFrame: 1"));
    parser.Stop();
}

TEST_F(QireSerializeParserTest, MatchedFlagIsOnlyEverSet)
{
    QireSerializeParser parser;
    parser.SetFindMatchedFrameFlag(false);
    EXPECT_FALSE(parser.GetFindMatchedFrameFlag());
    parser.SetFindMatchedFrameFlag(true);
    // Clearing after setting has no effect: the flag is a latch, and this parser can't be put back
    // to strict matching.
    parser.SetFindMatchedFrameFlag(false);
    EXPECT_TRUE(parser.GetFindMatchedFrameFlag());
    // Set by hand, it bypasses the window like a first match does.
    ASSERT_EQ(parser.Start(FrameRequest(2)), 0);
    // Nothing has been matched yet, so without the flag a request for 1 would be refused as older
    // than the window of frame 0.
    Entry entry = parser.GetDeSerializeInfo(1, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->frameIndex, 0u);
    parser.Stop();
}

TEST_F(QireSerializeParserTest, HeadBelowTheOffsetMatchesFromZero)
{
    // The head's timestamp of 5000 is smaller than the tolerance, so 5000 - 16700 has to stop at
    // 0. If it wrapped, the lower bound would be huge and a request for 0 would find nothing. The
    // upper edge is unaffected: 21700 still takes frame 0, and 21701 drops it and takes frame 1.
    SerializeFrameWriter writer(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, FRAME_ID);
    (void)writer.AddFrame(0, 5000, "early");
    (void)writer.AddFrame(1, 5000 + PERIOD, "later");
    auto request = Request({writer});
    struct Case {
        uint64_t requested;
        uint64_t frame;
    } const cases[] = {{0, 0}, {5000 + DEFAULT_OFFSET, 0}, {5000 + DEFAULT_OFFSET + 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(request), 0);
        Entry entry = parser.GetDeSerializeInfo(1, c.requested);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->frameIndex, c.frame);
        parser.Stop();
    }
}

TEST_F(QireSerializeParserTest, HeadNearTheTopOfTheRangeMatchesItself)
{
    // The mirror case at the upper edge: UINT64_MAX - 5 + 16700 would wrap to 16694, and a request
    // only 5 above the head would look far too new for it. The bound has to stop at UINT64_MAX for
    // the entry to match.
    SerializeFrameWriter writer(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, FRAME_ID);
    (void)writer.AddFrame(0, UINT64_MAX - 5, "last");
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(Request({writer})), 0);
    Entry entry = parser.GetDeSerializeInfo(1, UINT64_MAX);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Bytes(entry->frameInfo), "last");
    parser.Stop();
}

// A negative tolerance: the window is [0, head - |offset|], so a timestamp
// above that drops the head and tries the next one.
TEST_F(QireSerializeParserTest, NegativeTimeOffsetEndsTheWindowBelowTheHead)
{
    constexpr uint64_t OFFSET = 100;
    // Must come before the parsers below are constructed, as each one loads the offset in its
    // constructor.
    platform::Parameters::Set(QireSerializeParser::TIME_OFFSET_KEY, "-100");
    // With -100 a frame no longer matches its own timestamp. T0 - 100 is the last request that
    // frame 0 answers; T0 - 99 drops it, and frame 1 answers up to T0 + PERIOD - 100. One more
    // drops frame 1 as well and leaves frame 2.
    struct Case {
        uint64_t requested;
        uint64_t frame;
    } const cases[] = {
        {0, 0},
        {T0 - OFFSET, 0},
        {T0 - OFFSET + 1, 1},
        {T0, 1},
        {T0 + PERIOD - OFFSET, 1},
        {T0 + PERIOD - OFFSET + 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        m_log.Clear();
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(FrameRequest(3)), 0);
        Entry entry = TakeWhenQueued(parser, 3, c.requested);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->frameIndex, c.frame);
        parser.Stop();
    }
}

TEST_F(QireSerializeParserTest, TimeOffsetParameter)
{
    // The value is read with its base prefix, so "0x20" and "040" both give 32. Text that is no
    // number, and a number too large for 32 bits, fall back to the default instead of being cut
    // down.
    struct Case {
        const char *value;  // null: unset
        int32_t offset;
    } const cases[] = {{nullptr, 16700}, {"fast", 16700}, {"0x20", 32}, {"99999999999", 16700}, {"040", 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        // Removes the value of the previous case, which the unset case would otherwise inherit.
        platform::Parameters::Clear();
        if (c.value != nullptr) {
            platform::Parameters::Set(QireSerializeParser::TIME_OFFSET_KEY, c.value);
        }
        m_log.Clear();
        QireSerializeParser parser;
        // Checked before Start: the offset is fixed at construction, and setting the parameter
        // later does not reach this parser.
        EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "LoadTimeOffset, " + std::to_string(c.offset)));
        ASSERT_EQ(parser.Start(FrameRequest(2)), 0);
        // One below the window finds nothing; its lower edge matches.
        EXPECT_EQ(parser.GetDeSerializeInfo(1, T0 - c.offset - 1), nullptr);
        // The miss has to be tried first. After this match the flag is set, and T0 - offset - 1
        // would no longer be refused.
        Entry entry = parser.GetDeSerializeInfo(1, T0 - c.offset);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->frameIndex, 0u);
        parser.Stop();
    }
}

TEST_F(QireSerializeParserTest, ListGrowsToElevenBeforeTheProducerWaits)
{
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(FrameRequest(14)), 0);
    // The line names the frame that did not fit: frames 0 to 10 fill the list and frame 11 waits.
    // Once it appears the producer is blocked, so the counts below are stable.
    ASSERT_TRUE(
        m_log.WaitFor("serializeInfo wait timeout, timestamp: " + std::to_string(T0 + 11 * PERIOD) + ", list size 11"));
    EXPECT_EQ(CountPrefix("add serializeinfo succeed"), 11u);
    EXPECT_TRUE(m_log.Has(platform::LOG_DEBUG, "add serializeinfo succeed, timestamp:" +
                                                   std::to_string(T0 + 10 * PERIOD) + ",list size 11"));
    // Each entry taken lets the producer add one more, oldest first.
    for (unsigned int i = 0; i < 14; ++i) {
        // Without arguments the head is taken whatever its timestamp, so the loop sees the plain
        // queue order. The three frames held back arrive as room is made, with none lost or
        // repeated.
        Entry entry = parser.GetDeSerializeInfo();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->frameIndex, i);
        EXPECT_EQ(entry->rawBuffer, nullptr);
    }
    parser.Stop();
}

TEST_F(QireSerializeParserTest, StopReleasesAProducerWaitingOnAFullList)
{
    auto parser = std::make_unique<QireSerializeParser>();
    ASSERT_EQ(parser->Start(FrameRequest(14)), 0);
    // Makes sure that Stop meets a producer that is really blocked on the full list, not one still
    // reading.
    ASSERT_TRUE(
        m_log.WaitFor("serializeInfo wait timeout, timestamp: " + std::to_string(T0 + 11 * PERIOD) + ", list size 11"));
    parser->Stop();
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "task finished and return"));
    // Files are closed inside the close of the map, and the map before Stop reports its end. Type
    // 4 is the image file, the only one in this request.
    EXPECT_TRUE(
        m_log.InOrder({"begin to stop deserializer", "begin to close fileMap", "begin to close file, bufferType 4",
                       "close file end", "close fileMap end", "stop deserializer end"}));
    // Stopped: the list is empty and nothing more is produced.
    EXPECT_EQ(parser->Start(FrameRequest(2)), 0);
    EXPECT_EQ(parser->GetDeSerializeInfo(), nullptr);
    parser.reset();
}

TEST_F(QireSerializeParserTest, DestroyingARunningParserEndsItsProducer)
{
    auto parser = std::make_unique<QireSerializeParser>();
    ASSERT_EQ(parser->Start(FrameRequest(14)), 0);
    ASSERT_TRUE(
        m_log.WaitFor("serializeInfo wait timeout, timestamp: " + std::to_string(T0 + 11 * PERIOD) + ", list size 11"));
    // No Stop here: the destructor has to wake the blocked producer and stop it itself. The
    // pointer lets the test destroy the parser first and read the log afterwards.
    parser.reset();
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "stop deserializer end"));
}

TEST_F(QireSerializeParserTest, RawFramesAreAttachedByTheirOwnTolerance)
{
    // Raw frames 200 after their image frames; a tolerance of 500 lets each
    // request pass the previous raw frame.
    platform::Parameters::Set(QireSerializeParser::RAW_TIME_OFFSET_KEY, "500");
    auto request =
        Request({Frames(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_ZLIB, FRAME_ID, 3),
                 Frames(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_ZLIB, RAW_ID, 3, 128, 200)});
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(request), 0);
    for (unsigned int i = 0; i < 3; ++i) {
        // For i = 1 the raw bound is T0 + PERIOD - 500, which discards raw frame 0 at T0 + 200 and
        // leaves raw frame 1 in front. The raw frame may be newer than the request, here by 200.
        Entry entry = parser.GetDeSerializeInfo(1, T0 + i * PERIOD);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->frameIndex, i);
        // Raw blocks are never inflated, whatever the record says.
        SerializeFrameWriter single(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_ZLIB, RAW_ID);
        (void)single.AddFrame(i, 0, FrameBytes(i + 8 * 31, 128));
        // The data file starts with the 8-byte stored length. What follows is the still compressed
        // stream, which is exactly what the raw buffer must hold.
        EXPECT_EQ(Bytes(entry->rawBuffer), single.GetData().substr(8));
        const std::string t = std::to_string(T0 + i * PERIOD);
        EXPECT_TRUE(m_log.Has(platform::LOG_DEBUG, "get raw info by time stamp timestamp:" + t +
                                                       ", front info timestamp:" +
                                                       std::to_string(T0 + i * PERIOD + 200) + "timeOffset 500"));
    }
    parser.Stop();
}

TEST_F(QireSerializeParserTest, NoRawEntryLeavesRawBufferEmpty)
{
    // Raw and stat kinds are absent altogether. Their pointers stay null, and the producer still
    // queues both frames with the db block attached.
    auto request =
        Request({Frames(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, FRAME_ID, 2),
                 Frames(SerializeBufferType::SERIALIZE_DB_INFO, BufferCompressType::COMPRESS_NONE, 42, 2)});
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(request), 0);
    for (unsigned int i = 0; i < 2; ++i) {
        Entry entry = parser.GetDeSerializeInfo(1, T0 + i * PERIOD);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->rawBuffer, nullptr);
        EXPECT_EQ(entry->statInfo, nullptr);
        EXPECT_EQ(Bytes(entry->dbInfo), FrameBytes(i + 1 * 31, 256));
    }
    EXPECT_TRUE(m_log.Has(platform::LOG_DEBUG, "frameIndex not found in frameVec, frameIdex 0"));
    parser.Stop();
}

// A requested timestamp below the raw tolerance used to wrap t - r around to
// a huge bound that discarded every raw frame.
TEST_F(QireSerializeParserTest, RawLowerBoundDoesNotWrapBelowTheTolerance)
{
    SerializeFrameWriter frames(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, FRAME_ID);
    SerializeFrameWriter raws(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, RAW_ID);
    // Each raw frame is 200 newer than its image frame, so raw0 at 1200 is never too old for the
    // request at 1000, once the bound stops at 0.
    for (unsigned int i = 0; i < 2; ++i) {
        (void)frames.AddFrame(i, 1000 + i * PERIOD, "frame");
        (void)raws.AddFrame(i, 1200 + i * PERIOD, "raw" + std::to_string(i));
    }
    QireSerializeParser parser;
    ASSERT_EQ(parser.Start(Request({frames, raws})), 0);
    Entry entry = parser.GetDeSerializeInfo(1, 1000);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Bytes(entry->rawBuffer), "raw0");
    // The raw entry stays until a later request passes it.
    Entry next = parser.GetDeSerializeInfo(1, 1000 + PERIOD);
    // Attaching a raw frame does not take it off its list. 1200 is still inside the tolerance of
    // this second request, so frame 1 gets raw0 too: the raw index need not equal the image index.
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Bytes(next->rawBuffer), "raw0");
    parser.Stop();
}

// The raw window starts at t - r itself: a raw frame exactly there is kept,
// one a unit older is discarded. A raw frame is read with the image frame of
// its index, so the request asks for the second image frame, at t.
TEST_F(QireSerializeParserTest, RawFrameExactlyAtTheToleranceBelowIsKept)
{
    constexpr uint64_t R = 500;
    const uint64_t t = T0 + PERIOD;
    platform::Parameters::Set(QireSerializeParser::RAW_TIME_OFFSET_KEY, "500");
    // For a request at t the bound is t - 500. In the first case raw0 at t - 501 is discarded and
    // raw1 at t - 500 is attached; in the second the only raw frame is discarded and the entry is
    // handed out without one.
    struct Case {
        const char *name;
        std::vector<uint64_t> raws;  // timestamps of raw frames 0, 1, ...
        std::string attached;        // empty: none left to attach
    } const cases[] = {
        {"one unit older, then exactly t - r", {t - R - 1, t - R}, "raw1"},
        {"only one unit older", {t - R - 1}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        SerializeFrameWriter frames(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, FRAME_ID);
        SerializeFrameWriter raws(SerializeBufferType::SERIALIZE_RAW, BufferCompressType::COMPRESS_NONE, RAW_ID);
        (void)frames.AddFrame(0, T0, "frame0");
        (void)frames.AddFrame(1, t, "frame1");
        for (unsigned int i = 0; i < c.raws.size(); ++i) {
            (void)raws.AddFrame(i, c.raws[i], "raw" + std::to_string(i));
        }
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(Request({frames, raws})), 0);
        // Asking for t also drops image frame 0, which lies a whole PERIOD back, so both image
        // frames are needed in the list.
        Entry entry = TakeWhenQueued(parser, 2, t);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->frameIndex, 1u);
        EXPECT_EQ(Bytes(entry->rawBuffer), c.attached);
        // Bytes gives an empty string for a null buffer, so this check is what tells a missing
        // buffer from one with no content.
        EXPECT_EQ(entry->rawBuffer == nullptr, c.attached.empty());
        parser.Stop();
    }
}

TEST_F(QireSerializeParserTest, StartRefusesWhatItCannotOpen)
{
    // Only its description is used below. No data file is written from it, which is what the cases
    // about opening depend on.
    auto frames = Frames(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, FRAME_ID, 1);
    struct Case {
        const char *name;
        std::string error;
    };
    {
        QireSerializeParser parser;
        EXPECT_EQ(parser.Start(nullptr), -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "qireRequest == nullptr is true, return -1!"));
    }
    {
        QireSerializeParser parser;
        EXPECT_EQ(parser.Start(std::make_shared<QireCaptureRequest>()), -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "bufferTypes is empty"));
        parser.Stop();
    }
    {
        // Buffer id 0 counts as no id. The request is put together by hand, so the parser itself
        // has to reject it.
        SerializeFrameWriter noId(SerializeBufferType::SERIALIZE_FRAME, BufferCompressType::COMPRESS_NONE, 0);
        auto request = std::make_shared<QireCaptureRequest>();
        request->m_reqType = 1;
        request->SetSerializeInfos({noId.GetAuxInfo()});
        QireSerializeParser parser;
        EXPECT_EQ(parser.Start(request), -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "bufferId is invalid, bufferType:4"));
        parser.Stop();
    }
    {
        auto request = std::make_shared<QireCaptureRequest>();
        // The request type selects the directory: 1 leads to ppdatas, as the expected message
        // shows, and 2 to ippdatas in the next block. The id 41 is the file name.
        request->m_reqType = 1;
        request->SetSerializeInfos({frames.GetAuxInfo()});
        QireSerializeParser parser;
        EXPECT_EQ(parser.Start(request), -1);
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "filePath/data/vendor/camera/ppdatas/extra/41 is not Existing."));
        EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "open serialize file failed"));
        parser.Stop();
    }
    {
        // A named pipe in place of the data file is refused without blocking.
        auto request = std::make_shared<QireCaptureRequest>();
        request->m_reqType = 2;
        request->SetSerializeInfos({frames.GetAuxInfo()});
        MakeDir("/data/vendor/camera/ippdatas/extra");
        // An ordinary blocking open of a pipe for reading waits until someone opens it for
        // writing. Nobody does here, so a parser that opened it that way would hang the test.
        ASSERT_EQ(mkfifo(Path("/data/vendor/camera/ippdatas/extra/41").c_str(), 0600), 0);
        QireSerializeParser parser;
        EXPECT_EQ(parser.Start(request), -1);
        // Only the start of the message is compared, which leaves the reported cause of the
        // failure open.
        EXPECT_TRUE(HasPrefix(Path("/data/vendor/camera/ippdatas/extra/41") + " open file failed, fopen error"));
        parser.Stop();
    }
}

TEST_F(QireSerializeParserTest, DebugTextRecordsEveryLookup)
{
    auto &debug = yx::Singleton<yx::QirDebugEnable>::GetInstance();
    // The switch belongs to a process-wide singleton, so its earlier value is put back for the
    // tests that run after this one.
    const bool saved = debug.g_qirTxtEnable.load();
    debug.g_qirTxtEnable.store(true);
    MakeDir("/data/vendor/camera/ippdatas");
    {
        QireSerializeParser parser;
        ASSERT_EQ(parser.Start(FrameRequest(2)), 0);
        // 20000 below the head is outside the tolerance of 16700, so the lookup fails but is still
        // recorded, with frame 0 staying at the head.
        EXPECT_EQ(parser.GetDeSerializeInfo(77, T0 - 20000), nullptr);
        EXPECT_NE(parser.GetDeSerializeInfo(77, T0), nullptr);
        // Frame 1 opens a new block headed by the key.
        EXPECT_NE(parser.GetDeSerializeInfo(77, T0), nullptr);
        parser.Stop();
    }
    debug.g_qirTxtEnable.store(saved);
    const std::string t0 = std::to_string(T0);
    const std::string t1 = std::to_string(T0 + PERIOD);
    // Each line holds the head's index, the head's timestamp, the requested timestamp and the
    // result. Frame 0 appears twice, once for the miss and once for the match, without a key above
    // it. The third lookup asks for T0 again but finds frame 1 at the head and succeeds through
    // the flag, so its line shows two different timestamps.
    EXPECT_EQ(ReadFile(QireSerializeParser::DEBUG_TXT_PATH), "0 " + t0 + " " + std::to_string(T0 - 20000) +
                                                                 " fail\n0 " + t0 + " " + t0 + " success\n\n\n77\n1 " +
                                                                 t1 + " " + t0 + " success\n");
}

}  // namespace
}  // namespace parsertest
