// The session of a device is released once the configured delay after its
// last run has passed. Its own binary: the delay is read when the IPS
// controller is first used, so every test here writes the same short one.

#include <chrono>
#include <string>

#include "host/ips-server/IpsServerControl.h"
#include "tests/pipeline/ProcessImageTest.h"

namespace {

using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using testsupport::RecordingDpsCallback;

class SessionReleaseItest : public testsupport::ProcessImageTest {
protected:
    void SetUp() override
    {
        ProcessImageTest::SetUp();
        WriteFile(IpsController::CONFIG_PATH,
                  "<StageCaptureConfig><DelayTime><Item name=\"DelayDeallocateMemoryTime\" value=\"300000000\"/>"
                  "</DelayTime></StageCaptureConfig>");
    }
};

TEST_F(SessionReleaseItest, SessionIsReleasedAfterTheDelay)
{
    ASSERT_EQ(IpsController::GetInstance().GetDelayTimeNs(), 300000000u);
    capturewriter::CaptureOptions options = Capture(3, 2);
    Store(options);
    ASSERT_EQ(ProcessAndWait(3).kind, RecordingDpsCallback::Kind::PROCESS_DONE);
    ASSERT_TRUE(m_log.WaitFor("IpsController release all resource success", LONG_WAIT));
    EXPECT_FALSE(IpsServerControl::HasSession(options.deviceId));
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::DESTROY_SESSION), 1u);
    // The next run on the device opens a new one.
    m_log.Clear();
    Store(Capture(4, 1, options.deviceId));
    ASSERT_EQ(ProcessAndWait(4).kind, RecordingDpsCallback::Kind::PROCESS_DONE);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::GET_SESSION), 2u);
    // Its delayed release too: left pending, it would land in the next test
    // of a repeated run and count there.
    ASSERT_TRUE(m_log.WaitFor("IpsController release all resource success", LONG_WAIT));
}

}  // namespace
