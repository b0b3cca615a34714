// A capture whose server never answers, through the whole service: the
// executor's 10 s watch reports it once, and the run that goes on afterwards
// sends nothing more. Its own binary, since it waits the real watch out.

#include <chrono>
#include <string>

#include "host/CameraBuffer.h"
#include "host/ips-server/IpsServerControl.h"
#include "pipeline/IpsRequestGeneratorBase.h"
#include "tests/pipeline/ProcessImageTest.h"
#include "tests/support/ClientCodes.h"

namespace {

using testsupport::CLIENT_TIMEOUT;

using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using testsupport::RecordingDpsCallback;

constexpr uint32_t FRAMES = 16;
constexpr auto WATCH_WAIT = std::chrono::seconds(30);

class ProcessImageTimeoutItest : public testsupport::ProcessImageTest {};

TEST_F(ProcessImageTimeoutItest, ServerThatNeverAnswersEndsWithOneTimeout)
{
    // More frames than the generator reads ahead: the time-out comes with its
    // queue full and its producer waiting for room.
    Store(Capture(5, FRAMES));
    IpsServerControl::NeverAnswer(true);
    Dps().ProcessImage("5");
    ASSERT_TRUE(m_log.WaitFor("keyId 5 timeout, abort process", WATCH_WAIT));
    // Loaded: the frame at the server, the queued ones, the one waiting for
    // room and the three extra buffers of the first item at most.
    EXPECT_LE(YxCamera::CameraBufferInterface::LiveBufferCount(), IpsRequestGeneratorBase::READ_AHEAD + 2 + 3);
    ASSERT_EQ(Finals().size(), 1u);
    EXPECT_EQ(Finals()[0].kind, RecordingDpsCallback::Kind::ERROR);
    EXPECT_EQ(Finals()[0].code, CLIENT_TIMEOUT);
    // The hanging run is still there; an interrupt ends it, and neither its
    // abort nor its end reaches the client again.
    EXPECT_NE(StateCtrlers().GetCtrler(5), nullptr);
    InterruptAsTheClientDoes();
    ASSERT_TRUE(WaitNoCtrler(5));
    EXPECT_EQ(Finals().size(), 1u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::BRIDGE_ABORT), 1u);
}

}  // namespace
