// The client's interrupt through the front end and the abort handler while
// captures are processing and waiting: one abort error per request, all
// before the interrupt returns, and nothing more when the runs end.

#include <string>
#include <thread>
#include <vector>

#include "host/ips-server/IpsServerControl.h"
#include "tests/pipeline/ProcessImageTest.h"
#include "tests/support/ClientCodes.h"

namespace {

using testsupport::CLIENT_ABORT;

using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using testsupport::RecordingDpsCallback;
using Kind = RecordingDpsCallback::Kind;

class InterruptItest : public testsupport::ProcessImageTest {};

TEST_F(InterruptItest, TwoWaitingAndOneProcessingCaptureGetOneAbortErrorEachBeforeInterruptReturns)
{
    Store(Capture(71, 3));
    Store(Capture(72, 2));
    Store(Capture(73, 2));
    IpsServerControl::NeverAnswer(true);
    Dps().ProcessImage("71");
    ASSERT_TRUE(IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 1, LONG_WAIT));
    Dps().ProcessImage("72");
    Dps().ProcessImage("73");

    InterruptAsTheClientDoes();

    std::vector<RecordingDpsCallback::Call> finals = Finals();
    ASSERT_EQ(finals.size(), 3u) << "every abort error is sent before the interrupt returns";
    const char *ids[] = {"71", "72", "73"};
    for (size_t i = 0; i < finals.size(); ++i) {
        EXPECT_EQ(finals[i].kind, Kind::ERROR);
        EXPECT_EQ(finals[i].code, CLIENT_ABORT);
        EXPECT_EQ(finals[i].imageId, ids[i]);
        EXPECT_EQ(m_client->ErrorThreads().at(i), std::this_thread::get_id());
    }
    // The processing run stops at the server and closes its controller, the
    // waiting ones are closed when their turn comes: no second message.
    EXPECT_TRUE(m_log.WaitFor("ExecuteCore aborted"));
    EXPECT_TRUE(WaitNoCtrlers());
    EXPECT_EQ(Finals().size(), 3u);
    EXPECT_EQ(IpsServerControl::CallCount(IpsOp::BRIDGE_START), 1u);
}

}  // namespace
