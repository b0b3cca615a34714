/*
 * Drives a CapIpsRequestGenerator over captures placed in the test's store and checks the run of
 * items it hands out. A test stores a capture, in some cases damages its files, builds a generator
 * from the request id, then starts it and pulls items until a status other than OK arrives. The
 * decoded request can be read before Start, so load and decode failures show as a null request,
 * while frame and extra-buffer failures show as a FAILED item. Log checks tell apart the causes
 * behind the same status. The last test needs no generator and covers the wrapper that presents a
 * loaded record as a buffer.
 */
#include "pipeline/CapIpsRequestGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/ips-server/IpsFrame.h"
#include "pipeline/QirBufferInfoBuffer.h"
#include "platform/Parameter.h"
#include "request/BufferInfo.h"
#include "serialize/QireCaptureRequest.h"
#include "tests/pipeline/PipelineTest.h"
#include "tests/support/StageFiles.h"

namespace {

using RetStatus = IIpsRequestGenerator::RetStatus;
using capturewriter::CaptureWriter;

class CapIpsRequestGeneratorTest : public testsupport::PipelineTest {
protected:
    // Starts a generator and takes every item up to the first terminal one.
    std::vector<IIpsRequestGenerator::Item> Drain(CapIpsRequestGenerator &generator)
    {
        std::vector<IIpsRequestGenerator::Item> items;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
        // return void.
        EXPECT_EQ(generator.Start(), 0);
        // The bound of 100 ends the loop if OK keeps coming; the caller's check of the item count
        // or of the last status then fails instead of the test looping on.
        while (items.size() < 100) {
            items.push_back(generator.GetData());
            if (items.back().first != RetStatus::OK) {
                break;
            }
        }
        // Except when the bound was hit, the last element holds the terminal status and those
        // before it are OK.
        return items;
    }

    // Copies the content so that two buffers compare by bytes rather than by address. The buffer
    // must be present, so callers assert that it is not null first.
    static std::vector<uint8_t> Bytes(QirBuffer &buffer)
    {
        const auto *addr = static_cast<const uint8_t *>(buffer.GetAddr());
        return std::vector<uint8_t>(addr, addr + buffer.GetSize());
    }
};

TEST_F(CapIpsRequestGeneratorTest, OneFrameWithEveryExtraKindIsOneFinishedItem)
{
    capturewriter::CaptureOptions options = Capture(1, {1, 2, 3});
    capturewriter::WrittenCapture written = StoreCapture(options);
    CapIpsRequestGenerator generator(options.requestId, false);
    ASSERT_NE(generator.GetQirRequest(), nullptr);
    EXPECT_EQ(generator.GetReqId(), options.requestId);

    std::vector<IIpsRequestGenerator::Item> items = Drain(generator);
    // With one frame the first item is also the last: FINISHED arrives together with the frame and
    // the extras, not in an empty item after them.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, RetStatus::FINISHED);
    const IIpsRequestGenerator::DataCollection &item = items[0].second;
    ASSERT_NE(item.firstBuffer, nullptr);
    ASSERT_NE(item.secondBuffer, nullptr);
    ASSERT_NE(item.thirdBuffer, nullptr);
    EXPECT_EQ(item.spareBuffer, nullptr);
    EXPECT_EQ(item.auxValue, 0);
    ASSERT_NE(item.frame, nullptr);
    EXPECT_EQ(item.frame->Width(), options.width);
    EXPECT_EQ(item.frame->DeviceId(), options.deviceId);
    EXPECT_EQ(std::vector<uint8_t>(item.frame->Data(), item.frame->Data() + item.frame->Size()),
              written.framePixels[0]);
    // Each buffer is the stored payload of its kind.
    EXPECT_EQ(item.firstBuffer->GetSize(), options.extraSize);
    // The stored payloads differ from kind to kind, so one buffer handed out under two
    // neighbouring kinds would show here.
    EXPECT_NE(Bytes(*item.firstBuffer), Bytes(*item.secondBuffer));
    EXPECT_NE(Bytes(*item.secondBuffer), Bytes(*item.thirdBuffer));
    // The store's table no longer holds the buffers the item took.
    std::shared_ptr<RequestData> data = Store().GetRequestData(options.requestId);
    EXPECT_EQ(data->TakeExtraBuffer(written.extraIds[1]), nullptr);
    EXPECT_EQ(generator.Stop(), 0);
}

TEST_F(CapIpsRequestGeneratorTest, ThreeFramesWithoutExtrasAreOkOkFinished)
{
    capturewriter::CaptureOptions options = Capture(3);
    capturewriter::WrittenCapture written = StoreCapture(options);
    CapIpsRequestGenerator generator(options.requestId, false);

    std::vector<IIpsRequestGenerator::Item> items = Drain(generator);
    // Three items, not four: frames 0 and 1 come with OK, and frame 2 itself carries FINISHED.
    ASSERT_EQ(items.size(), 3u);
    const RetStatus expected[] = {RetStatus::OK, RetStatus::OK, RetStatus::FINISHED};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].first, expected[i]) << i;
        EXPECT_FALSE(items[i].second.HasBuffers()) << i;
        ASSERT_NE(items[i].second.frame, nullptr) << i;
        const auto &frame = *items[i].second.frame;
        EXPECT_EQ(std::vector<uint8_t>(frame.Data(), frame.Data() + frame.Size()), written.framePixels[i]) << i;
    }
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "total frame num:3"));
    EXPECT_TRUE(m_log.InOrder({"generate frame 0 success", "generate frame 1 success", "generate frame 2 success"}));
}

TEST_F(CapIpsRequestGeneratorTest, RequestWithoutFramesGivesOnlyFailed)
{
    // The capture has an extra buffer but no frame. The extra alone is not enough for an item, so
    // the only answer is an empty FAILED.
    capturewriter::CaptureOptions options = Capture(0, {1});
    StoreCapture(options);
    CapIpsRequestGenerator generator(options.requestId, false);
    ASSERT_NE(generator.GetQirRequest(), nullptr);

    std::vector<IIpsRequestGenerator::Item> items = Drain(generator);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, RetStatus::FAILED);
    EXPECT_TRUE(items[0].second.IsEmpty());
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "total frame num is zero"));
}

TEST_F(CapIpsRequestGeneratorTest, TerminalStatusIsReturnedToEveryLaterCall)
{
    capturewriter::CaptureOptions options = Capture(1);
    StoreCapture(options);
    CapIpsRequestGenerator generator(options.requestId, false);
    ASSERT_EQ(Drain(generator).back().first, RetStatus::FINISHED);
    // The terminal status repeats but its data does not. The single frame left with the first
    // FINISHED, so later items must be empty, and the calls must return although nothing more is
    // produced.
    for (int i = 0; i < 3; ++i) {
        IIpsRequestGenerator::Item again = generator.GetData();
        EXPECT_EQ(again.first, RetStatus::FINISHED);
        EXPECT_TRUE(again.second.IsEmpty());
    }
    // After Stop every call says STOPPED.
    EXPECT_EQ(generator.Stop(), 0);
    EXPECT_EQ(generator.GetData().first, RetStatus::STOPPED);
    // A second Stop is harmless: it returns 0 and only logs that nothing is running.
    EXPECT_EQ(generator.Stop(), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "not start yet"));
}

TEST_F(CapIpsRequestGeneratorTest, StopWhileProducingEndsTheThreadAndDropsItems)
{
    // Only one of the eight frames is taken before Stop. The other seven must not come out
    // afterwards, whether or not they were already generated.
    capturewriter::CaptureOptions options = Capture(8);
    StoreCapture(options);
    CapIpsRequestGenerator generator(options.requestId, false);
    ASSERT_EQ(generator.Start(), 0);
    // Starting twice also returns 0; the log line is the only sign that the second call did
    // nothing new.
    EXPECT_EQ(generator.Start(), 0);
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "already started"));
    EXPECT_EQ(generator.GetData().first, RetStatus::OK);
    EXPECT_EQ(generator.Stop(), 0);
    EXPECT_EQ(generator.GetData().first, RetStatus::STOPPED);
}

TEST_F(CapIpsRequestGeneratorTest, MissingFrameFileFailsThatItem)
{
    capturewriter::CaptureOptions options = Capture(2);
    capturewriter::WrittenCapture written = StoreCapture(options);
    // The file goes after the capture was stored, so the record still names the frame id and
    // decodes well; only reading that frame can fail.
    std::remove(Path(CaptureWriter::ExtraPath(written.frameIds[1])).c_str());
    CapIpsRequestGenerator generator(options.requestId, false);
    std::vector<IIpsRequestGenerator::Item> items = Drain(generator);
    ASSERT_FALSE(items.empty());
    // Only the last item is checked, which leaves open how many items come before the failure.
    EXPECT_EQ(items.back().first, RetStatus::FAILED);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "get frame 1 failed"));
}

TEST_F(CapIpsRequestGeneratorTest, MissingExtraBufferFailsTheFirstItem)
{
    capturewriter::CaptureOptions options = Capture(1, {2});
    capturewriter::WrittenCapture written = StoreCapture(options);
    // extraIds is indexed by kind, so entry 2 is the id of the only extra in this capture.
    std::remove(Path(CaptureWriter::ExtraPath(written.extraIds[2])).c_str());
    CapIpsRequestGenerator generator(options.requestId, false);
    std::vector<IIpsRequestGenerator::Item> items = Drain(generator);
    // The frame file is intact, yet the missing extra fails the whole first item and ends the run.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, RetStatus::FAILED);
    // The two cases are told apart by the record: kind 2 is named there but cannot be read, which
    // is an error, while kind 1 is not named and is merely skipped with an info line.
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "can not find 2 buffer"));
    EXPECT_TRUE(m_log.Has(platform::LOG_INFO, "don't need type 1"));
}

TEST_F(CapIpsRequestGeneratorTest, ThermalEscapeChangesOnlyTheDecodedFeature)
{
    capturewriter::CaptureOptions options = Capture(1);
    options.featureId = "night";
    StoreCapture(options);
    // Read before the generator exists, so that the comparison below covers whatever building it
    // might do to the stored file.
    const std::string storedBefore = ReadFile(CaptureWriter::RecordPath(options.requestId));
    CapIpsRequestGenerator generator(options.requestId, true);
    ASSERT_NE(generator.GetQirRequest(), nullptr);
    EXPECT_EQ(generator.GetQirRequest()->GetFeatureId(), "highThermalEscape");
    EXPECT_TRUE(m_log.Has(platform::LOG_WARN, "Change feature night to highThermalEscape"));
    // The new feature lives only in the decoded request. The stored bytes still say night, so the
    // override does not carry over to a later load of the file.
    EXPECT_EQ(ReadFile(CaptureWriter::RecordPath(options.requestId)), storedBefore);
    // The record is not kept loaded once decoded.
    EXPECT_EQ(Store().GetRequestData(options.requestId)->GetRequestInfoBuffer(), nullptr);
}

TEST_F(CapIpsRequestGeneratorTest, RecordThatCannotBeLoadedOrDecodedLeavesNoRequest)
{
    // Unknown id.
    const uint64_t unknownId = NextId();
    CapIpsRequestGenerator unknown(unknownId, false);
    EXPECT_EQ(unknown.GetQirRequest(), nullptr);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "request data get failed for " + std::to_string(unknownId)));

    // A stored record whose payload is not a record.
    const uint64_t id = NextId();
    // Five bytes wrapped as a stored file: loading them works, and the failure comes from
    // decoding, as the log check below confirms.
    WriteFile(CaptureWriter::RecordPath(id), testsupport::StoredFile(std::string(5, '\x7f')));
    ASSERT_NE(Store().CreateRequestData(id), nullptr);
    // The id did not go through StoreCapture, so it is added to the fixture's list by hand.
    m_stored.push_back(id);
    m_log.Clear();
    CapIpsRequestGenerator broken(id, false);
    EXPECT_EQ(broken.GetQirRequest(), nullptr);
    EXPECT_TRUE(m_log.Has(platform::LOG_ERROR, "Deserialize failed"));
    // The loaded bytes are released after a failed decode too, not just after a good one.
    EXPECT_EQ(Store().GetRequestData(id)->GetRequestInfoBuffer(), nullptr);
}

TEST_F(CapIpsRequestGeneratorTest, RequestTypeWithoutKindsHasNoFrames)
{
    const uint64_t id = NextId();
    capturewriter::CaptureOptions options = Capture(1);
    capturewriter::WrittenCapture written;
    // Written directly instead of through StoreCapture, because only the frame file is wanted
    // here; the store is given a separate record under id.
    ASSERT_EQ(CaptureWriter::Write(options, written), 0);
    // The same buffers, under a request type that has no kinds.
    WriteFile(CaptureWriter::RecordPath(id), testsupport::CaptureRecordFile({{4, written.frameIds[0]}}, "", 2));
    ASSERT_NE(Store().CreateRequestData(id), nullptr);
    m_stored.push_back(id);
    CapIpsRequestGenerator generator(id, false);
    // The record itself decodes. The frame listed under kind 4 is simply not looked for under
    // request type 2, so the failure appears only once items are drawn.
    ASSERT_NE(generator.GetQirRequest(), nullptr);
    EXPECT_EQ(Drain(generator).back().first, RetStatus::FAILED);
}

TEST_F(CapIpsRequestGeneratorTest, FrameRefusedByTheServerWarnsOfAChangedSystemVersion)
{
    // Plays the running system's version. The capture marked 1.0 then differs from it and the one
    // marked 2.0 matches.
    platform::Parameters::Set(ImageEnhance::QireCaptureRequest::SYSTEM_VERSION_KEY, "2.0");
    for (const char *version : {"1.0", "2.0"}) {
        SCOPED_TRACE(version);
        m_log.Clear();
        capturewriter::CaptureOptions options = Capture(1);
        options.version = version;
        capturewriter::WrittenCapture written = StoreCapture(options);
        // A stored file whose payload is not a frame of the server's format.
        WriteFile(CaptureWriter::ExtraPath(written.frameIds[0]), testsupport::StoredFile(std::string(64, 'x')));
        CapIpsRequestGenerator generator(options.requestId, false);
        EXPECT_EQ(Drain(generator).back().first, RetStatus::FAILED);
        // Both passes fail in the same way; only the version mismatch adds the hint, and exactly
        // once.
        EXPECT_EQ(m_log.Count(platform::LOG_WARN, "deserialization may fail due to system version change"),
                  std::string(version) == "1.0" ? 1u : 0u);
    }
}

TEST(QirBufferInfoBufferTest, WrapsTheLoadedRecordAndKeepsItAlive)
{
    auto info = std::make_shared<BufferInfo>();
    uint8_t bytes[4] = {1, 2, 3, 4};
    info->addr = bytes;
    // This is 4294967299, whose low 32 bits are 3, the size the wrapper is expected to report.
    info->size = (1ULL << 32) + 3;
    QirBufferInfoBuffer buffer(info);
    EXPECT_EQ(buffer.GetAddr(), bytes);
    EXPECT_EQ(buffer.GetSize(), 3u);
    std::weak_ptr<BufferInfo> weak = info;
    info.reset();
    // The wrapper now holds the only strong reference left, so the weak pointer staying valid
    // shows that it shares ownership.
    EXPECT_FALSE(weak.expired());

    // A null record gives a null address and size 0 instead of being dereferenced.
    QirBufferInfoBuffer empty(nullptr);
    EXPECT_EQ(empty.GetAddr(), nullptr);
    EXPECT_EQ(empty.GetSize(), 0u);
}

}  // namespace
