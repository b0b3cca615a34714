/*
 * Drives the image merge server through its client calls and checks the outcome through a control
 * interface that injects failures, adds delays and reads back what the server recorded. A typical
 * run opens a session, a bridge and a callback for one device, loads a request, starts the bridge,
 * feeds it frames and stops it, after which the result is already in the sink. The session comes
 * first, since a bridge is refused for a device without one. The server and its control switches
 * are shared between tests, so the fixture resets them around each test.
 */
#include "host/ips-server/IpsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/DataTableManager.h"
#include "host/ips-server/IpsBridge.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsFrameFormat.h"
#include "host/ips-server/IpsServerControl.h"
#include "host/ips-server/IpsSession.h"
#include "platform/Mutex.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/Watchdog.h"

namespace ImageEnhance {
namespace {

using namespace std::chrono_literals;

// Tests use DEVICE + 1 and DEVICE + 2 as devices for which Open has made no session.
constexpr int32_t DEVICE = 3;
const std::string CLIENT = "QirCapture";
// An upper bound for waits that normally end early. Reaching it means the awaited event did not
// happen, so it can be generous without slowing a passing test.
constexpr auto LONG_WAIT = std::chrono::seconds(30);

// Ten 64-bit words make the 80 bytes of the request info entry. Table marks words 0 and 6, and the
// load test finds them again at the same positions.
struct Record80 {
    uint64_t words[10];
};

// Collects result records with the thread each one arrived on.
class ResultSink {
public:
    // The returned callback keeps a plain pointer to this sink, so the sink has to outlive any
    // registration made with it.
    IpsResultCallback Callback()
    {
        return [this](ImageEnhanceServerRet &ret) {
            // One lock covers both pushes, so the same index in the two vectors belongs to the
            // same delivery. Deliveries come from server threads while the test thread may be
            // reading.
            platform::MutexLock lock(m_mutex);
            m_results.push_back(ret);
            m_threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<ImageEnhanceServerRet> Results()
    {
        // Returns a copy taken under the lock, so the caller can go on reading it while later
        // deliveries append. Results and Threads lock separately, so a delivery between the two
        // calls shows up only in the second.
        platform::MutexLock lock(m_mutex);
        return m_results;
    }
    std::vector<std::thread::id> Threads()
    {
        platform::MutexLock lock(m_mutex);
        return m_threads;
    }

private:
    platform::Mutex m_mutex;
    std::vector<ImageEnhanceServerRet> m_results GUARDED_BY(m_mutex);
    std::vector<std::thread::id> m_threads GUARDED_BY(m_mutex);
};

class IpsServerTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Clears what an earlier test left behind before this one makes its first call. The call
        // log test relies on it: its first call must carry order 1.
        IpsServerControl::Reset();
        // These tests read the call log, outputs and requests back.
        IpsServerControl::SetRecording(true);
    }
    void TearDown() override
    {
        IpsServerControl::Reset();
        DeviceTest::TearDown();
    }

    IpsServer &Server() { return *IpsServer::GetInstance(); }

    // Serializes the pixels and has the server parse them back into a frame, so tests use the same
    // path as a client. The pixel count has to fit the format and size. Returns null when the
    // server refuses the bytes, with the failure already reported by the expectations.
    std::shared_ptr<IpsFrame> Frame(IpsPixelFormat format, uint32_t width, uint32_t height,
                                    const std::vector<uint8_t> &pixels)
    {
        // The frame points into the stored bytes; the returned pointer owns
        // them, as the generator's frame owns its loaded file.
        auto stored = std::make_shared<std::vector<uint8_t>>(IpsFrameFormat::Write(format, width, height, pixels));
        EXPECT_FALSE(stored->empty());
        std::shared_ptr<IpsFrame> frame;
        IpsFrameAddr addr{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stored->data())), stored->size()};
        EXPECT_EQ(Server().DeserializeFrame(addr, DEVICE, frame), 0);
        // The refusal is already reported above. Returning here keeps the Data() check below from
        // dereferencing a null frame.
        if (frame == nullptr) {
            return nullptr;
        }
        // Pixels are not copied: the frame's data is the stored payload.
        EXPECT_EQ(frame->Data(), stored->data() + IPS_FRAME_HEADER_SIZE);
        // The pair keeps the frame and its bytes together. The aliasing constructor then returns a
        // pointer that reads as the frame but shares ownership of the pair, so the bytes live as
        // long as the last copy of that pointer, including copies captured by another thread.
        auto owner = std::make_shared<std::pair<std::shared_ptr<IpsFrame>, std::shared_ptr<std::vector<uint8_t>>>>(
            frame, stored);
        return std::shared_ptr<IpsFrame>(owner, frame.get());
    }

    std::shared_ptr<IpsFrame> Grey(const std::vector<uint8_t> &pixels)
    {
        // The size is fixed at 2 x 2, so callers pass exactly four bytes, one per pixel.
        return Frame(IpsPixelFormat::GREY8, 2, 2, pixels);
    }

    static std::shared_ptr<HalCamera::DataTableManager> Table(uint64_t reqId, bool last, int32_t aux)
    {
        auto table = std::make_shared<HalCamera::DataTableManager>();
        EXPECT_TRUE(table->CreateMetaData("DefaultMeta"));
        EXPECT_TRUE(table->CreateCapability("DefaultCapability"));
        Record80 record{};
        record.words[0] = 0xABCDEF;
        record.words[6] = 77;
        EXPECT_TRUE(table->SetData<Record80>(HalCamera::HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, record));
        EXPECT_TRUE(table->SetData<uint64_t>(HalCamera::HAL_PRIVATE_QIR_REQ_ID, reqId));
        // The flag is left out rather than stored as false. The load test depends on this
        // difference: it expects hasLastData to be false for a table built with last = false.
        if (last) {
            EXPECT_TRUE(table->SetData<bool>(HalCamera::HAL_PRIVATE_QIR_LAST_DATA, true));
        }
        EXPECT_TRUE(table->SetData<int32_t>(HalCamera::HAL_PRIVATE_QIR_AUX_VALUE, aux));
        return table;
    }

    // Session, bridge and callback of DEVICE, as a client opens a run.
    void Open()
    {
        m_session = Server().GetSession(DEVICE);
        // A failing ASSERT returns from Open alone, not from the test that called it. The calling
        // test would carry on with null members.
        ASSERT_NE(m_session, nullptr);
        m_bridge = Server().CreateBridge(CLIENT, DEVICE);
        ASSERT_NE(m_bridge, nullptr);
        ASSERT_EQ(Server().RegisterCallback(CLIENT, DEVICE, m_sink.Callback()), 0);
    }

    // A whole run over the frames; returns the Stop result.
    int32_t Run(const std::vector<std::shared_ptr<IpsFrame>> &frames, uint64_t reqId = 42)
    {
        // The last-data flag is set only when the run has exactly one frame. EXPECT is used in
        // this method because ASSERT needs a function that returns void; a failed step is reported
        // and the run still goes on to Stop.
        EXPECT_EQ(m_session->LoadRequest(Table(reqId, frames.size() == 1, 0)), 0);
        EXPECT_EQ(m_bridge->Start(), 0);
        for (const auto &frame : frames) {
            EXPECT_EQ(m_bridge->TransformFrame(frame), 0);
        }
        // Stop's code is returned unchecked so that the caller can assert on it and end the test
        // there.
        return m_bridge->Stop();
    }

    std::shared_ptr<IpsSession> m_session;
    std::shared_ptr<IpsBridge> m_bridge;
    ResultSink m_sink;
};

// The sums are 61, 255, 765 and 5 over three frames. Adding half the count, 1, before dividing
// gives 62 / 3 = 20, 256 / 3 = 85, 766 / 3 = 255 and 6 / 3 = 2. A mean that merely truncated would
// give 1 for the last pixel.
TEST_F(IpsServerTest, RunMergesItsFramesIntoThePerPixelMean)
{
    Open();
    // Means of 10/20/31, 0/0/255, 255/255/255, 1/2/2 rounded to nearest.
    const std::vector<std::shared_ptr<IpsFrame>> frames = {Grey({10, 0, 255, 1}), Grey({20, 0, 255, 2}),
                                                           Grey({31, 255, 255, 2})};
    ASSERT_EQ(Run(frames, 9001), 0);

    const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[0].outputFormat, static_cast<uint32_t>(IpsPixelFormat::GREY8));
    EXPECT_EQ(results[0].outputSize, 4u);
    IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(results[0].outputId, output));
    EXPECT_EQ(output.pixels, (std::vector<uint8_t>{20, 85, 255, 2}));
    EXPECT_EQ(output.frameCount, 3u);
    EXPECT_EQ(output.width, 2u);
    EXPECT_EQ(output.height, 2u);
    EXPECT_EQ(output.deviceId, DEVICE);
    EXPECT_EQ(output.requestId, 9001u);
}

// A 16-bit sum holds 257 frames of 255 exactly, since 257 * 255 = 65535; frame 258 would bring it
// to 65790 and wrap. The counts 257 and 258 sit on the two sides of that limit, and 515 = 2 * 257
// + 1 passes it a second time.
TEST_F(IpsServerTest, LongRunsMergeExactlyPastTheSixteenBitSums)
{
    Open();
    // Frame counts around where a 16-bit sum of 255s would overflow, with
    // pixels whose means sit on and beside the rounding boundary.
    for (uint32_t count : {1u, 2u, 3u, 5u, 7u, 64u, 127u, 128u, 129u, 255u, 256u, 257u, 258u, 515u, 600u}) {
        SCOPED_TRACE(count);
        // The sink keeps the records of earlier counts, so the check below is for one more record
        // than before, not for a total of one.
        const size_t before = m_sink.Results().size();
        std::vector<std::shared_ptr<IpsFrame>> frames;
        std::vector<uint32_t> sums(4, 0);
        for (uint32_t i = 0; i < count; ++i) {
            // The first pixel gives the largest possible sum, the second alternates between the
            // extremes, the third spreads over the byte range and the fourth stays between 0 and
            // 2, where a rounding error is a large part of the value.
            const std::vector<uint8_t> pixels = {255, static_cast<uint8_t>(i % 2 == 0 ? 255 : 0),
                                                 static_cast<uint8_t>((i * 37) % 256), static_cast<uint8_t>(i % 3)};
            for (size_t p = 0; p < pixels.size(); ++p) {
                sums[p] += pixels[p];
            }
            frames.push_back(Grey(pixels));
        }
        ASSERT_EQ(Run(frames), 0);
        std::vector<uint8_t> expected;
        for (uint32_t sum : sums) {
            // Adding count / 2 first rounds to the nearest value, with exact halves going up. For
            // two frames the second pixel is 255 and then 0, so the result is (255 + 1) / 2 = 128.
            expected.push_back(static_cast<uint8_t>((sum + count / 2) / count));
        }
        const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
        ASSERT_EQ(results.size(), before + 1);
        IpsOutput output;
        ASSERT_TRUE(IpsServerControl::ReadOutput(results.back().outputId, output));
        EXPECT_EQ(output.pixels, expected);
        EXPECT_EQ(output.frameCount, count);
    }
}

TEST_F(IpsServerTest, MergeOfOddSizesIsTheRoundedMeanInTheVectorBodyAndItsTail)
{
    Open();
    // Sizes that leave a tail beside whole vectors, each run after runs of
    // the same size (the sums are reused) and after runs with folds. Even
    // pixels sum to 255 n - p / 2, the largest sums with every remainder
    // (where a reciprocal is least exact); odd ones vary with frame and
    // position.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 5}, {17, 3}, {33, 31}, {257, 3}};
    // The order matters as well as the values. The final 4 follows 300, so a short run comes after
    // a long one of the same size, and sums left over from the long run would show up in its mean.
    const uint32_t counts[] = {1, 2, 3, 5, 16, 17, 128, 129, 256, 257, 258, 300, 4};
    for (const auto &[width, height] : sizes) {
        for (uint32_t count : counts) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(count) +
                         " frames");
            // The sizes come to 1, 15, 51, 1023 and 771 pixels. These are all odd, so a vector
            // loop that handles an even number of pixels at a time leaves a remainder in each.
            const size_t size = size_t{width} * height;
            std::vector<std::shared_ptr<IpsFrame>> frames;
            std::vector<uint32_t> sums(size, 0);
            for (uint32_t f = 0; f < count; ++f) {
                std::vector<uint8_t> pixels(size);
                for (size_t p = 0; p < size; ++p) {
                    // How far the sum of an even pixel over the run stays below its maximum of 255
                    // * count. The modulo keeps it between 0 and that maximum, so the frames
                    // together can always absorb it.
                    const uint64_t deficit = (p / 2) % (255 * uint64_t{count} + 1);
                    // Spends the deficit from the first frame on, at most 255 per frame. With
                    // count 3 and p = 600 the deficit is 300: frame 0 takes 255, frame 1 takes 45
                    // and frame 2 nothing, giving pixels 0, 210 and 255 and a sum of 765 - 300 =
                    // 465. The inner min stops the unsigned subtraction from wrapping once the
                    // deficit is used up.
                    const uint64_t taken =
                        std::min<uint64_t>(255, deficit - std::min<uint64_t>(deficit, uint64_t{255} * f));
                    pixels[p] = p % 2 == 0 ? static_cast<uint8_t>(255 - taken)
                                           : static_cast<uint8_t>((p * 29 + size_t{f} * 113 + (f * p) / 7) % 256);
                    sums[p] += pixels[p];
                }
                frames.push_back(Frame(IpsPixelFormat::GREY8, width, height, pixels));
            }
            const size_t before = m_sink.Results().size();
            ASSERT_EQ(Run(frames), 0);
            std::vector<uint8_t> expected(size);
            for (size_t p = 0; p < size; ++p) {
                expected[p] = static_cast<uint8_t>((sums[p] + count / 2) / count);
            }
            const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
            ASSERT_EQ(results.size(), before + 1);
            IpsOutput output;
            ASSERT_TRUE(IpsServerControl::ReadOutput(results.back().outputId, output));
            EXPECT_EQ(output.pixels, expected);
        }
    }
}

TEST_F(IpsServerTest, TouchOnlyRunsAnswerWithoutMergingOrKeepingAnOutput)
{
    Open();
    IpsServerControl::TouchOnly(true);
    // The number is compared with a later reading instead of with zero, so the check is about what
    // this run adds.
    const size_t outputsBefore = IpsServerControl::RetainedRecords().outputs;
    ASSERT_EQ(Run({Grey({1, 2, 3, 4}), Grey({5, 6, 7, 8})}), 0);
    std::vector<ImageEnhanceServerRet> results = m_sink.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[0].outputSize, 4u);
    // The record still reports success and the size a merged image would have. The id of 0 and the
    // unchanged number of outputs show that no image was stored behind it.
    EXPECT_EQ(results[0].outputId, 0u);
    EXPECT_EQ(IpsServerControl::RetainedRecords().outputs, outputsBefore);
    // Off again, the next run of the bridge merges as before.
    IpsServerControl::TouchOnly(false);
    ASSERT_EQ(Run({Grey({1, 2, 3, 4}), Grey({5, 6, 7, 8})}), 0);
    results = m_sink.Results();
    ASSERT_EQ(results.size(), 2u);
    IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(results[1].outputId, output));
    // Means of 1 and 5, 2 and 6, 3 and 7, 4 and 8. They show that the touch-only run before left
    // nothing in the sums.
    EXPECT_EQ(output.pixels, (std::vector<uint8_t>{3, 4, 5, 6}));
}

TEST_F(IpsServerTest, NV21FramesMergeOverBothPlanes)
{
    Open();
    // A 4 x 2 NV21 image takes 8 luma bytes and 4 interleaved chroma bytes, 12 in all. The two
    // inputs differ by 4 at each position, so the mean is exactly i * 10 + 2 and rounding plays no
    // part; a merge that stopped after the luma plane would get the last four bytes wrong.
    std::vector<uint8_t> a(12);
    std::vector<uint8_t> b(12);
    std::vector<uint8_t> expected(12);
    for (size_t i = 0; i < 12; ++i) {
        a[i] = static_cast<uint8_t>(i * 10);
        b[i] = static_cast<uint8_t>(i * 10 + 4);
        expected[i] = static_cast<uint8_t>(i * 10 + 2);
    }
    ASSERT_EQ(Run({Frame(IpsPixelFormat::NV21, 4, 2, a), Frame(IpsPixelFormat::NV21, 4, 2, b)}), 0);
    const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outputFormat, static_cast<uint32_t>(IpsPixelFormat::NV21));
    EXPECT_EQ(results[0].outputSize, 12u);
    IpsOutput output;
    ASSERT_TRUE(IpsServerControl::ReadOutput(results[0].outputId, output));
    EXPECT_EQ(output.pixels, expected);
}

TEST_F(IpsServerTest, EachRunDeliversExactlyOneResultOnAServerThreadBeforeStopReturns)
{
    Open();
    for (uint64_t run = 1; run <= 3; ++run) {
        ASSERT_EQ(Run({Grey({1, 2, 3, 4}), Grey({3, 4, 5, 6})}, run), 0);
        // No waiting: the record is in before Stop came back.
        ASSERT_EQ(m_sink.Results().size(), run);
    }
    const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
    // Distinct ids let a caller read the output of one particular run even after later runs have
    // finished.
    EXPECT_NE(results[0].outputId, results[1].outputId);
    EXPECT_NE(results[1].outputId, results[2].outputId);
    for (std::thread::id id : m_sink.Threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST_F(IpsServerTest, RunWithoutFramesOrWithoutCallbackDeliversNothing)
{
    Open();
    // A run that received no frames has nothing to merge. Stop still succeeds, and the callback,
    // though registered, is not called.
    ASSERT_EQ(Run({}), 0);
    EXPECT_TRUE(m_sink.Results().empty());

    ASSERT_EQ(Server().UnregisterCallback(CLIENT, DEVICE), 0);
    // The second attempt finds no registration left, which is reported as a failure and not
    // ignored.
    EXPECT_NE(Server().UnregisterCallback(CLIENT, DEVICE), 0);
    // A missing callback does not make the run fail: the frames are accepted and Stop returns 0,
    // but the result reaches nobody.
    ASSERT_EQ(Run({Grey({1, 1, 1, 1})}), 0);
    EXPECT_TRUE(m_sink.Results().empty());
}

TEST_F(IpsServerTest, MalformedFrameIsRefusedWithAnEmptyFrame)
{
    std::vector<uint8_t> stored = IpsFrameFormat::Write(IpsPixelFormat::GREY8, 2, 2, {1, 2, 3, 4});
    // Damages the first byte of the header and leaves size and pixels intact, so the header alone
    // is the reason for the refusal.
    stored[0] = 'X';
    // The output argument starts out holding a valid frame. A refusal that left it untouched would
    // hand the caller a stale frame, so the null check after the call means something.
    std::shared_ptr<IpsFrame> frame = Grey({1, 2, 3, 4});
    ASSERT_NE(frame, nullptr);
    IpsFrameAddr addr{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stored.data())), stored.size()};
    EXPECT_NE(Server().DeserializeFrame(addr, DEVICE, frame), 0);
    EXPECT_EQ(frame, nullptr);

    frame = Grey({1, 2, 3, 4});
    // A null address with a non-zero size has to be turned down before the header is read.
    EXPECT_NE(Server().DeserializeFrame(IpsFrameAddr{0, 100}, DEVICE, frame), 0);
    EXPECT_EQ(frame, nullptr);
}

TEST_F(IpsServerTest, FrameOfAnotherGeometryFailsTheRun)
{
    Open();
    EXPECT_EQ(m_bridge->Start(), 0);
    EXPECT_EQ(m_bridge->TransformFrame(Grey({1, 2, 3, 4})), 0);
    // The width and height match the first frame, but NV21 needs 4 + 2 = 6 bytes where GREY8 needs
    // 4. Equal dimensions are therefore not enough for a frame to join the run.
    EXPECT_NE(m_bridge->TransformFrame(Frame(IpsPixelFormat::NV21, 2, 2, std::vector<uint8_t>(6))), 0);
    // Stop reports success although the run has failed; the failure shows in the TransformFrame
    // code and in the absence of a result.
    EXPECT_EQ(m_bridge->Stop(), 0);
    EXPECT_TRUE(m_sink.Results().empty());
}

TEST_F(IpsServerTest, FailFrameFailsThatFrameOfEveryRunAndTheRunOwesNoResult)
{
    Open();
    // The index counts from 0 within a run, so 1 means the second frame. The loop runs twice to
    // show that the count starts over with each Start and that the switch stays on; -1 turns it
    // off.
    IpsServerControl::FailFrame(1);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(m_bridge->Start(), 0);
        EXPECT_EQ(m_bridge->TransformFrame(Grey({1, 1, 1, 1})), 0);
        EXPECT_NE(m_bridge->TransformFrame(Grey({1, 1, 1, 1})), 0);
        EXPECT_EQ(m_bridge->Stop(), 0);
    }
    EXPECT_TRUE(m_sink.Results().empty());
    IpsServerControl::FailFrame(-1);
    ASSERT_EQ(Run({Grey({1, 1, 1, 1}), Grey({1, 1, 1, 1})}), 0);
    EXPECT_EQ(m_sink.Results().size(), 1u);
}

TEST_F(IpsServerTest, AnswerFailedDeliversOneStatusOneRecord)
{
    Open();
    IpsServerControl::AnswerFailed(true);
    // Stop returns 0 even though the answer is a failure. A client learns of it from the record's
    // status, and there is no output to read for that record.
    ASSERT_EQ(Run({Grey({1, 2, 3, 4})}), 0);
    const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 1);
    IpsOutput output;
    EXPECT_FALSE(IpsServerControl::ReadOutput(results[0].outputId, output));
}

TEST_F(IpsServerTest, FrameLatencyDelaysEachTransform)
{
    Open();
    IpsServerControl::SetFrameLatency(50ms);
    ASSERT_EQ(m_bridge->Start(), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(m_bridge->TransformFrame(Grey({1, 2, 3, 4})), 0);
    EXPECT_EQ(m_bridge->TransformFrame(Grey({1, 2, 3, 4})), 0);
    // Two transforms in sequence at 50 ms each take at least 100 ms. There is no upper limit,
    // since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);
    EXPECT_EQ(m_bridge->Stop(), 0);
    EXPECT_EQ(m_sink.Results().size(), 1u);
}

// The ways a transform that would otherwise take very long is ended from
// another thread.
enum class Interrupt { ABORT, STOP };

void ExpectInterruptedTransform(IpsBridge &bridge, std::shared_ptr<IpsFrame> frame, Interrupt how)
{
    // The counter runs on over earlier runs, so the wait below needs the value from before this
    // transform.
    const size_t before = IpsServerControl::CallCount(IpsOp::TRANSFORM_FRAME);
    ASSERT_EQ(bridge.Start(), 0);
    auto transform = std::async(std::launch::async, [&bridge, frame] { return bridge.TransformFrame(frame); });
    // Waits until the server has counted the transform. Without this, the Abort or Stop could
    // arrive before the other thread had made its call, and the test would not interrupt anything.
    ASSERT_TRUE(IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, before + 1, LONG_WAIT));
    if (how == Interrupt::ABORT) {
        EXPECT_EQ(bridge.Abort(), 0);
    } else {
        EXPECT_EQ(bridge.Stop(), 0);
    }
    // The wait has a limit because get() on its own would block forever if the interruption did
    // not work.
    ASSERT_EQ(transform.wait_for(LONG_WAIT), std::future_status::ready);
    EXPECT_NE(transform.get(), 0);
    // Stop has already ended the run in the other case. An aborted run is still open and has to be
    // closed with Stop before the next Start.
    if (how == Interrupt::ABORT) {
        // The run stays aborted: later frames fail and Stop owes no result.
        EXPECT_NE(bridge.TransformFrame(frame), 0);
        EXPECT_EQ(bridge.Stop(), 0);
    }
}

TEST_F(IpsServerTest, NeverAnswerHangsUntilAbortOrStop)
{
    Open();
    IpsServerControl::NeverAnswer(true);
    // Both ways are tried on the same bridge, so the second pass also shows that a new Start
    // clears the earlier abort.
    for (Interrupt how : {Interrupt::ABORT, Interrupt::STOP}) {
        SCOPED_TRACE(static_cast<int>(how));
        ExpectInterruptedTransform(*m_bridge, Grey({1, 2, 3, 4}), how);
    }
    EXPECT_TRUE(m_sink.Results().empty());
    // The next run of the same bridge works again.
    IpsServerControl::NeverAnswer(false);
    ASSERT_EQ(Run({Grey({1, 2, 3, 4})}), 0);
    EXPECT_EQ(m_sink.Results().size(), 1u);
}

TEST_F(IpsServerTest, AbortCutsALongFrameShort)
{
    Open();
    // An hour is far beyond LONG_WAIT, so a transform that returns in time can only have been cut
    // short. The frame sent after the abort has to fail without sitting out the latency either.
    IpsServerControl::SetFrameLatency(std::chrono::hours(1));
    ExpectInterruptedTransform(*m_bridge, Grey({1, 2, 3, 4}), Interrupt::ABORT);
    EXPECT_TRUE(m_sink.Results().empty());
}

TEST_F(IpsServerTest, EveryFailureSwitchFailsItsOperationUntilCleared)
{
    Open();
    // The run is opened up front because the transform case needs one, and the bridge cases at the
    // end begin with Stop.
    ASSERT_EQ(m_bridge->Start(), 0);
    std::vector<uint8_t> stored = IpsFrameFormat::Write(IpsPixelFormat::GREY8, 2, 2, {1, 2, 3, 4});
    const IpsFrameAddr addr{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stored.data())), stored.size()};
    const uint8_t blob[4] = {1, 2, 3, 4};
    const int32_t other = DEVICE + 1;

    // Each call answers whether the operation succeeded; it is called once
    // with the switch on and once with it off.
    struct Case {
        IpsOp op;
        std::function<bool()> call;
    };
    // The order of the cases is part of the test. A successful GET_SESSION creates the other
    // device's session that the callback cases use, DESTROY_SESSION removes it only after them,
    // and the two bridge cases come last because they close and reopen the run.
    const Case cases[] = {
        {IpsOp::LOAD_IPS, [&] { return Server().LoadIps() == 0; }},
        {IpsOp::INIT, [&] { return Server().Init(blob, sizeof(blob)) == 0; }},
        {IpsOp::GET_SESSION, [&] { return Server().GetSession(other) != nullptr; }},
        {IpsOp::CREATE_BRIDGE, [&] { return Server().CreateBridge(CLIENT, DEVICE) != nullptr; }},
        {IpsOp::DESERIALIZE_FRAME,
         [&] {
             std::shared_ptr<IpsFrame> frame;
             // Checks the frame as well as the code, so a call that reported success without
             // producing a frame would count as failed.
             const bool ok = Server().DeserializeFrame(addr, DEVICE, frame) == 0;
             return ok && frame != nullptr;
         }},
        {IpsOp::REGISTER_CALLBACK, [&] { return Server().RegisterCallback(CLIENT, other, m_sink.Callback()) == 0; }},
        {IpsOp::UNREGISTER_CALLBACK, [&] { return Server().UnregisterCallback(CLIENT, other) == 0; }},
        {IpsOp::DESTROY_SESSION, [&] { return Server().DestroySession(other) == 0; }},
        {IpsOp::UNINIT, [&] { return Server().Uninit() == 0; }},
        {IpsOp::SEND_PERF_REQUEST, [&] { return Server().SendPerfRequest(std::make_shared<SupressRequest>(1)) == 0; }},
        {IpsOp::LOAD_REQUEST, [&] { return m_session->LoadRequest(Table(5, true, 0)) == 0; }},
        {IpsOp::TRANSFORM_FRAME,
         [&] {
             return m_bridge->TransformFrame(Grey({1, 2, 3, 4})) == 0;
         }},
        {IpsOp::BRIDGE_STOP, [&] { return m_bridge->Stop() == 0 && m_bridge->Start() == 0; }},
        {IpsOp::BRIDGE_START, [&] { return m_bridge->Stop() == 0 && m_bridge->Start() == 0; }},
    };
    // The refused operations need the objects the previous cases made:
    // the other device's session for REGISTER..DESTROY.
    for (const Case &c : cases) {
        SCOPED_TRACE(IpsServerControl::OpName(c.op));
        if (c.op == IpsOp::REGISTER_CALLBACK) {
            ASSERT_NE(Server().GetSession(other), nullptr);
        }
        if (c.op == IpsOp::UNREGISTER_CALLBACK) {
            // Puts a registration in place for the refused call to leave alone. It is removed and
            // added again further down, so that the final call with the switch off also has one to
            // remove.
            ASSERT_EQ(Server().RegisterCallback(CLIENT, other, m_sink.Callback()), 0);
        }
        if (c.op == IpsOp::DESTROY_SESSION) {
            ASSERT_NE(Server().GetSession(other), nullptr);
        }
        IpsServerControl::FailOperation(c.op, true);
        // The same call has to fail now and succeed below once the switch is cleared. For
        // DESTROY_SESSION this also shows that the refusal kept the session, since none is created
        // in between.
        EXPECT_FALSE(c.call());
        IpsServerControl::FailOperation(c.op, false);
        if (c.op == IpsOp::BRIDGE_STOP) {
            // The refused Stop still ended the run; open it again.
            ASSERT_EQ(m_bridge->Start(), 0);
        }
        if (c.op == IpsOp::BRIDGE_START) {
            // In this case Stop went through and the Start after it was refused, so no run is
            // open. One is started here because the call below begins with Stop again.
            ASSERT_EQ(m_bridge->Start(), 0);
        }
        if (c.op == IpsOp::UNREGISTER_CALLBACK) {
            // The refusal left the callback in place.
            ASSERT_EQ(Server().UnregisterCallback(CLIENT, other), 0);
            ASSERT_EQ(Server().RegisterCallback(CLIENT, other, m_sink.Callback()), 0);
        }
        EXPECT_TRUE(c.call());
    }
    // Uninit has succeeded as one of the cases, yet the server still counts as loaded and still
    // holds the four bytes given to Init.
    EXPECT_TRUE(IpsServerControl::IsLoaded());
    EXPECT_EQ(IpsServerControl::InitBlob(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(IpsServerTest, RefusedStopEndsTheRunWithoutAResult)
{
    Open();
    ASSERT_EQ(m_bridge->Start(), 0);
    ASSERT_EQ(m_bridge->TransformFrame(Grey({1, 2, 3, 4})), 0);
    // The frame was accepted before the switch went on, so a result would be due. It is the
    // refused Stop that drops it.
    IpsServerControl::FailOperation(IpsOp::BRIDGE_STOP);
    EXPECT_NE(m_bridge->Stop(), 0);
    EXPECT_TRUE(m_sink.Results().empty());
}

TEST_F(IpsServerTest, SessionsAreKeptPerDeviceUntilDestroyed)
{
    std::shared_ptr<IpsSession> session = Server().GetSession(DEVICE);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Server().GetSession(DEVICE), session);
    EXPECT_NE(Server().GetSession(DEVICE + 1), session);
    EXPECT_EQ(Server().CreateBridge(CLIENT, DEVICE + 2), nullptr);  // no session there
    EXPECT_EQ(Server().CreateBridge("", DEVICE), nullptr);
    // Uninit does not close sessions, so the next run can reuse them.
    EXPECT_EQ(Server().Uninit(), 0);
    EXPECT_TRUE(IpsServerControl::HasSession(DEVICE));
    EXPECT_EQ(Server().DestroySession(DEVICE), 0);
    EXPECT_FALSE(IpsServerControl::HasSession(DEVICE));
    EXPECT_NE(Server().DestroySession(DEVICE), 0);
    // The old session is still held by the local pointer, so its memory cannot be reused for a new
    // one. Different addresses therefore prove that a new session was created.
    EXPECT_NE(Server().GetSession(DEVICE), session);
}

TEST_F(IpsServerTest, LoadRequestReadsTheRequestMetadataBack)
{
    Open();
    EXPECT_EQ(m_session->LoadRequest(Table(777, true, 9)), 0);
    EXPECT_EQ(m_session->LoadRequest(Table(778, false, -3)), 0);
    // This table has metadata but none of the request entries that Table sets, so loading it has
    // to fail. Neither this refusal nor the null one may leave a record, which is why two are
    // expected below.
    auto missingId = std::make_shared<HalCamera::DataTableManager>();
    ASSERT_TRUE(missingId->CreateMetaData("DefaultMeta"));
    EXPECT_NE(m_session->LoadRequest(missingId), 0);
    EXPECT_NE(m_session->LoadRequest(nullptr), 0);

    const std::vector<IpsLoadedRequest> loaded = IpsServerControl::LoadedRequests();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].deviceId, DEVICE);
    EXPECT_EQ(loaded[0].requestId, 777u);
    EXPECT_EQ(loaded[0].info[0], 0xABCDEFu);
    EXPECT_EQ(loaded[0].info[6], 77u);
    EXPECT_TRUE(loaded[0].hasLastData);
    EXPECT_TRUE(loaded[0].lastData);
    EXPECT_EQ(loaded[0].auxValue, 9);
    EXPECT_EQ(loaded[1].requestId, 778u);
    EXPECT_FALSE(loaded[1].hasLastData);
    EXPECT_EQ(loaded[1].auxValue, -3);
}

TEST_F(IpsServerTest, CallLogNamesOperationDeviceClientAndOrder)
{
    Open();
    ASSERT_EQ(Run({Grey({1, 2, 3, 4})}), 0);
    // Abort after the run has ended is accepted and still appears in the log.
    ASSERT_EQ(m_bridge->Abort(), 0);
    ASSERT_EQ(Server().DestroySession(DEVICE), 0);

    const std::vector<IpsCall> calls = IpsServerControl::Calls();
    // Grey() deserializes before the bridge starts; the log keeps call order.
    const std::vector<IpsOp> expected = {IpsOp::GET_SESSION,       IpsOp::CREATE_BRIDGE, IpsOp::REGISTER_CALLBACK,
                                         IpsOp::DESERIALIZE_FRAME, IpsOp::LOAD_REQUEST,  IpsOp::BRIDGE_START,
                                         IpsOp::TRANSFORM_FRAME,   IpsOp::BRIDGE_STOP,   IpsOp::BRIDGE_ABORT,
                                         IpsOp::DESTROY_SESSION};
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].op, expected[i]);
        // Orders start at 1 and have no gaps, so the first entry carries 1 and the tenth 10.
        EXPECT_EQ(calls[i].order, i + 1);
        EXPECT_EQ(calls[i].deviceId, DEVICE);
    }
    EXPECT_EQ(calls[1].clientName, CLIENT);
    // Entry 6 is the transform. It takes no client name itself, so the name must come from the
    // bridge, which was created with it in entry 1. GetSession in entry 0 has no client and logs
    // an empty name.
    EXPECT_EQ(calls[6].clientName, CLIENT);
    EXPECT_EQ(calls[0].clientName, "");
    EXPECT_STREQ(IpsServerControl::OpName(IpsOp::TRANSFORM_FRAME), "TransformFrame");

    IpsServerControl::Reset();
    EXPECT_TRUE(IpsServerControl::Calls().empty());
    EXPECT_FALSE(IpsServerControl::HasSession(DEVICE));
}

TEST_F(IpsServerTest, PerfRequestsAreRecordedAsKindAndValue)
{
    EXPECT_EQ(Server().SendPerfRequest(std::make_shared<SupressRequest>(3)), 0);
    // Both requests carry the value 3, so the type is the only thing that tells the two records
    // apart. The null request that follows is refused and leaves no record.
    EXPECT_EQ(Server().SendPerfRequest(std::make_shared<SetExecutionModeRequest>(3u)), 0);
    EXPECT_NE(Server().SendPerfRequest(nullptr), 0);
    const std::vector<IpsPerfRecord> requests = IpsServerControl::PerfRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type, 0u);
    EXPECT_EQ(requests[0].value, 3u);
    EXPECT_EQ(requests[1].type, 1u);
    EXPECT_EQ(requests[1].value, 3u);
}

TEST_F(IpsServerTest, WithRecordingOffNothingGrowsWithTheNumberOfRuns)
{
    // Switched off before Open, so the three calls made there are not kept either and the totals
    // below can be exactly zero.
    IpsServerControl::SetRecording(false);
    Open();
    constexpr size_t RUNS = 2000;
    for (size_t run = 0; run < RUNS; ++run) {
        ASSERT_EQ(
            Run({Grey({1, 2, 3, 4}), Grey({5, 6, 7, 8}), Grey({9, 9, 9, 9}), Grey({0, 0, 0, 0}), Grey({4, 4, 4, 4})},
                run + 1),
            0);
        ASSERT_EQ(Server().SendPerfRequest(std::make_shared<SupressRequest>(1)), 0);
    }
    const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
    ASSERT_EQ(results.size(), RUNS);

    const IpsRetainedRecords retained = IpsServerControl::RetainedRecords();
    EXPECT_EQ(retained.calls, 0u);
    EXPECT_EQ(retained.loadedRequests, 0u);
    EXPECT_EQ(retained.perfRequests, 0u);
    EXPECT_EQ(retained.outputs, 0u);
    // A delivered output is gone; the counts still serve waiting tests.
    IpsOutput output;
    EXPECT_FALSE(IpsServerControl::ReadOutput(results.back().outputId, output));
    // The counters work without recording: 2000 runs of five frames make 10000 transforms. They
    // are plain totals, so they take no more memory as runs are added.
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::TRANSFORM_FRAME), RUNS * 5);
    // A timeout of zero succeeds only if the count has already been reached, so nothing is waited
    // for here.
    EXPECT_TRUE(IpsServerControl::WaitForCalls(IpsOp::BRIDGE_STOP, RUNS, 0ms));
}

TEST_F(IpsServerTest, RecordingKeepsTheNewestRecordsOfEachKindWithinItsBound)
{
    Open();
    // Five calls per run (deserialize, load, start, transform, stop) and a
    // performance request: every kind overflows its bound.
    constexpr size_t RUNS = IPS_MAX_RECORDED_REQUESTS + 50;
    // Stops the build if someone raises a bound so far that this many runs no longer overflow it.
    // The request bound needs no check, since RUNS is derived from it.
    static_assert(RUNS * 5 > IPS_MAX_RECORDED_CALLS && RUNS > IPS_MAX_KEPT_OUTPUTS, "every bound is reached");
    for (size_t run = 0; run < RUNS; ++run) {
        ASSERT_EQ(Run({Grey({1, 2, 3, 4})}, run + 1), 0);
        ASSERT_EQ(Server().SendPerfRequest(std::make_shared<SupressRequest>(static_cast<uint32_t>(run))), 0);
    }
    const IpsRetainedRecords retained = IpsServerControl::RetainedRecords();
    EXPECT_EQ(retained.calls, IPS_MAX_RECORDED_CALLS);
    EXPECT_EQ(retained.loadedRequests, IPS_MAX_RECORDED_REQUESTS);
    EXPECT_EQ(retained.perfRequests, IPS_MAX_RECORDED_REQUESTS);
    EXPECT_EQ(retained.outputs, IPS_MAX_KEPT_OUTPUTS);

    const std::vector<IpsCall> calls = IpsServerControl::Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, IpsOp::SEND_PERF_REQUEST);
    // Each run logs six calls, the five of the bridge run and one performance request, and Open
    // logged three before them. The order goes on counting calls whose entries have been dropped.
    EXPECT_EQ(calls.back().order, RUNS * 6 + 3);
    EXPECT_EQ(IpsServerControl::LoadedRequests().back().requestId, RUNS);
    // Request ids start at 1 and performance values at 0, so the newest ones are RUNS and RUNS -
    // 1.
    EXPECT_EQ(IpsServerControl::PerfRequests().back().value, RUNS - 1);
    const std::vector<ImageEnhanceServerRet> results = m_sink.Results();
    ASSERT_EQ(results.size(), RUNS);
    IpsOutput output;
    EXPECT_TRUE(IpsServerControl::ReadOutput(results.back().outputId, output));
    // With the newest IPS_MAX_KEPT_OUTPUTS outputs kept, this index is the oldest that can still
    // be read. The one just before it has been pushed out, which pins the bound on both sides.
    EXPECT_TRUE(IpsServerControl::ReadOutput(results[RUNS - IPS_MAX_KEPT_OUTPUTS].outputId, output));
    EXPECT_FALSE(IpsServerControl::ReadOutput(results[RUNS - IPS_MAX_KEPT_OUTPUTS - 1].outputId, output));
}


TEST_F(IpsServerTest, EveryRunOfABridgeDeliversOnTheOneResultThreadJoinedWithTheBridge)
{
    Open();
    // The server's threads carry no names: the process's thread count tells,
    // counted from the first run on (a sanitizer may start a thread of its
    // own with the first thread of the process).
    ASSERT_EQ(Run({Grey({1, 2, 3, 4})}, 1), 0);
    // Taken after the first run, so it includes the bridge's result thread waiting for its next
    // delivery.
    const size_t parked = testsupport::ThreadNames().size();
    for (uint64_t run = 2; run <= 3; ++run) {
        ASSERT_EQ(Run({Grey({1, 2, 3, 4})}, run), 0);
        EXPECT_EQ(testsupport::ThreadNames().size(), parked);
    }
    const std::vector<std::thread::id> threads = m_sink.Threads();
    ASSERT_EQ(threads.size(), 3u);
    // Equal ids alone would not prove it is the same thread, as the system may reuse the id of one
    // that has ended. Together with the steady thread count above they do.
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    // Parked between runs, gone as soon as the bridge is.
    m_bridge.reset();
    // The count is read straight after the bridge is released, without waiting, so destroying the
    // bridge has to join its thread and not just tell it to finish.
    EXPECT_EQ(testsupport::ThreadNames().size(), parked - 1);
}

TEST_F(IpsServerTest, CallbackThatRunsTheSameBridgeAgainGetsItsResultOnAnotherServerThread)
{
    Open();
    // These locals need no lock. The inner callback runs while the outer one is blocked in its own
    // Stop, and the test reads them after the outer Stop has returned.
    std::vector<std::thread::id> threads;
    // Starts as a failure code, so the check at the end also catches a callback that never got as
    // far as the inner run.
    int32_t innerStop = -1;
    bool reentered = false;
    ASSERT_EQ(Server().RegisterCallback(CLIENT, DEVICE,
                                        [&](ImageEnhanceServerRet &) {
                                            threads.push_back(std::this_thread::get_id());
                                            if (reentered) {
                                                return;
                                            }
                                            // Set before the inner run because that run's result
                                            // arrives before its Stop returns. Set afterwards, the
                                            // inner callback would start yet another run, and so
                                            // on without end.
                                            reentered = true;
                                            innerStop = Run({Grey({5, 6, 7, 8})}, 2);
                                        }),
              0);
    {
        // A delivery that waited for its own thread would hang here.
        testsupport::Watchdog watchdog("a Stop called from inside the result callback", LONG_WAIT);
        ASSERT_EQ(Run({Grey({1, 2, 3, 4})}, 1), 0);
    }
    EXPECT_EQ(innerStop, 0);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[1], std::this_thread::get_id());
    // The first thread is still inside the outer callback, waiting for the inner Stop, so it
    // cannot deliver the inner result itself.
    EXPECT_NE(threads[1], threads[0]);
}

// The bridge writes each mean into the buffer of its last run when no
// recording took it: a run of any size after one of any size has only its
// own mean.
TEST_F(IpsServerTest, MeanIsWholeWhateverTheSizeOfTheRunBefore)
{
    // Both fields are widths; the height is 2 in both runs. The cases cover a following run of
    // equal, larger and smaller size: 4 then 4 bytes, 4 then 8, and 8 then 4.
    struct SizeCase {
        uint32_t before;
        uint32_t width;
    };
    const SizeCase cases[] = {{2, 2}, {2, 4}, {4, 2}};
    Open();
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.width));
        IpsServerControl::SetRecording(false);
        // The expected means below are at most 8, so any byte of 200 left over from this run would
        // stand out.
        ASSERT_EQ(Run({Frame(IpsPixelFormat::GREY8, c.before, 2, std::vector<uint8_t>(c.before * 2, 200))}), 0);
        // Turned on again before the second run, because without recording its output could not be
        // read back.
        IpsServerControl::SetRecording(true);
        std::vector<uint8_t> first(c.width * 2);
        std::vector<uint8_t> second(c.width * 2);
        std::vector<uint8_t> expected(c.width * 2);
        for (uint32_t i = 0; i < c.width * 2; ++i) {
            first[i] = static_cast<uint8_t>(i);
            // Inputs of i and i + 2 have the exact mean i + 1, so each position has its own
            // expected value and a shifted or partly written buffer is noticed.
            second[i] = static_cast<uint8_t>(i + 2);
            expected[i] = static_cast<uint8_t>(i + 1);
        }
        ASSERT_EQ(Run({Frame(IpsPixelFormat::GREY8, c.width, 2, first), Frame(IpsPixelFormat::GREY8, c.width, 2, second)}),
                  0);
        IpsOutput output;
        ASSERT_TRUE(IpsServerControl::ReadOutput(m_sink.Results().back().outputId, output));
        EXPECT_EQ(output.pixels, expected);
    }
}

}  // namespace
}  // namespace ImageEnhance
