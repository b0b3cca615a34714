/*
 * Tests the started service as a whole, with a real controller between the two front ends, the
 * stores, the thermal monitor and the recording listener and callback. Requests enter through
 * Ips() or from stored files, and Dps() lists or removes them. Reports and file removals may
 * finish after the call that caused them, so tests wait for them instead of checking at once.
 * Managers and front ends are shared by the process and survive a second start-up, while the
 * controller is replaced; tests that need a fresh process, or that end it, use a child.
 */
#include "image_enhance/ImageEnhanceServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Type2InstMap.h"
#include "device/ThermalMonitor.h"
#include "host/ips-server/IpsServerControl.h"
#include "platform/DeviceRoot.h"
#include "scheduler/IScheduleCtrler.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ServiceTest.h"
#include "tests/support/ThermalMonitorPeer.h"
#include "tests/support/ThreadRefusal.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using testsupport::RecordingIpsListener;

constexpr uint32_t DB_INFO = 1;
// The kernel keeps 15 characters of "qir schedule ctrler".
const std::string SCHEDULER_THREAD = "qir schedule ct";

// Gives a momentary count of threads with that shortened name. A thread may still be starting or
// ending, so callers poll this through WaitUntil.
size_t SchedulerThreads()
{
    const std::vector<std::string> names = testsupport::ThreadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), SCHEDULER_THREAD));
}

// Checks the condition first and then about every 5 ms, so one that already holds returns at once;
// gives false after roughly 10 seconds. The steady clock keeps the limit unaffected by changes to
// the system time.
bool WaitUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ImageEnhanceServerTest : public testsupport::ServiceTest {};

TEST_F(ImageEnhanceServerTest, SecondStartKeepsTheThermalMonitorRunning)
{
    // The fixture has already started the service, so the call below is the second start. This
    // check makes sure there is a running loop for it to disturb.
    ASSERT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(ThermalMonitor::GetInstance()));
    InitImageEnhanceService();
    EXPECT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(ThermalMonitor::GetInstance()));
    // And it still reports to the front ends.
    Ips().Init();
    SetThermalNode(HOT_THERMAL_NODE);
    ASSERT_TRUE(m_callback->WaitForCalls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED, 1));
    // Index 0 is valid only because the wait above was asserted; the hot node is reported as
    // status 3.
    EXPECT_EQ(m_callback->Calls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED)[0].status, 3u);
}

// First use of the process: run in a child so that the registries and the
// singletons are fresh whatever ran before.
TEST(ImageEnhanceServerFirstUseTest, FreshStartCreatesTheStageDirectoriesThenRegistersTheCaptureManagers)
{
    // This style runs the test binary again for the child instead of only forking, so the child
    // does not inherit state left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Checks made in the child do not reach the parent, so four conditions are folded into the
    // exit code and printed to show which one failed. Before start-up, GetPendingImages must leave
    // {"kept"} alone and log the guard line once. After start-up the same object is asked again,
    // and the count staying at 1 proves it is now wired. The temporary root is removed by hand
    // because _exit runs no destructors.
    EXPECT_EXIT(
        {
            testsupport::LogCapture log;
            std::string pattern = (std::filesystem::temp_directory_path() / "ips-first-XXXXXX").string();
            const std::string root = mkdtemp(pattern.data());
            platform::DeviceRoot::Set(root);
            ImageEnhanceDps *early = GetImageEnhanceDps();
            std::vector<std::string> images = {"kept"};
            early->GetPendingImages(images);
            const bool unwired = images.size() == 1 && log.Has(LOG_ERROR, "m_scheduleCtrler == nullptr is true!");

            InitImageEnhanceService();
            const bool dirs = std::filesystem::is_directory(root + PP_REQUEST_PATH) &&
                              std::filesystem::is_directory(root + PP_EXTRA_PATH);
            const bool registered =
                log.Count(LOG_INFO, "Register at idx 1") == 3 && log.Count("map insert error at idx 1") == 0 &&
                log.InOrder({"enter", "Register at idx 1", "Register at idx 1", "Register at idx 1", "exit"});
            // The same object, now wired.
            early->GetPendingImages(images);
            const bool same = GetImageEnhanceDps() == &ImageEnhanceDps::GetInstance() &&
                              GetImageEnhanceDps() == early &&
                              log.Count(LOG_ERROR, "m_scheduleCtrler == nullptr is true!") == 1 &&
                              log.Has(LOG_INFO, "GetPendingRequests size = 0");
            std::filesystem::remove_all(root);
            std::fprintf(stderr, "unwired=%d dirs=%d registered=%d same=%d\n", unwired, dirs, registered, same);
            _exit(unwired && dirs && registered && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ImageEnhanceServerTest, SecondStartKeepsTheManagersAndReplacesTheController)
{
    RequestManager *store = &Store();
    FileManager *files = &Files();
    RequestStateCtrlerMgr *stateCtrlers = &StateCtrlers();
    // Waits until the first controller's thread is visible. Otherwise the later count of 1 could
    // be reached before that thread had even appeared, and would not show a replacement.
    ASSERT_TRUE(WaitUntil([] { return SchedulerThreads() == 1; }));

    InitImageEnhanceService();
    EXPECT_EQ(m_log.Count(LOG_INFO, "Register at idx 1"), 3u);
    // Three managers are registered again and all three inserts are refused because index 1 is
    // taken. The refusal is what keeps the existing managers, and the pointers held above, valid.
    EXPECT_EQ(m_log.Count(LOG_INFO, "map insert error at idx 1"), 3u);
    EXPECT_TRUE(m_log.InOrder({"Register at idx 1", "map insert error at idx 1", "Register at idx 1",
                               "map insert error at idx 1", "Register at idx 1", "map insert error at idx 1"}));
    EXPECT_EQ(&Store(), store);
    EXPECT_EQ(&Files(), files);
    EXPECT_EQ(&StateCtrlers(), stateCtrlers);
    // Both front ends let go of the first controller, which shut down.
    EXPECT_TRUE(WaitUntil([] { return SchedulerThreads() == 1; }));
    // And they talk to the new one.
    WriteStoredRequest(5, {{DB_INFO, 51}});
    Ips().NotifyRequestDone(5);
    EXPECT_EQ(PendingImages(), (std::vector<std::string>{"5"}));
}

TEST_F(ImageEnhanceServerTest, StageDirectoryThatCannotBeCreatedIsLoggedAndStartUpGoesOn)
{
    // A file where the capture stage directories' parent should be.
    std::filesystem::remove_all(Path("/data/vendor/camera/ppdatas"));
    // With a plain file as their parent, neither stage directory can be made, and both attempts
    // are logged: the first failure does not skip the second.
    WriteFile("/data/vendor/camera/ppdatas", "in the way");
    InitImageEnhanceService();
    EXPECT_TRUE(m_log.InOrder({"create /data/vendor/camera/ppdatas/request/ directories fail Not a directory",
                               "create /data/vendor/camera/ppdatas/extra/ directories fail Not a directory"}));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "Register at idx 1"));
    // An empty list alone could also come from a refused call. Together with the absent guard line
    // below it shows that the controller was wired and answered.
    EXPECT_EQ(PendingImages(), (std::vector<std::string>{}));
    EXPECT_FALSE(m_log.Has(LOG_ERROR, "m_scheduleCtrler == nullptr is true!"));
}

TEST_F(ImageEnhanceServerTest, InitFindsTheStoredRequestsAndReportsStorageToTheListener)
{
    WriteStoredRequest(17, {{DB_INFO, 171}});
    WriteStoredRequest(5, {{DB_INFO, 51}, {DB_INFO, 52}});
    Ips().Init();
    std::vector<std::string> images = {"earlier"};
    Dps().GetPendingImages(images);
    // Results are appended after what the caller already had, and they come in numeric order: 5
    // before 17, although 17 was written first and "17" sorts before "5" as text.
    EXPECT_EQ(images, (std::vector<std::string>{"earlier", "5", "17"}));
    EXPECT_TRUE(ImageEnhance::IpsServerControl::IsLoaded());
    ASSERT_TRUE(m_listener->WaitForCalls(1));
    const auto calls = m_listener->Calls();
    EXPECT_EQ(calls[0].kind, RecordingIpsListener::Kind::FLASH_STATE);
    EXPECT_EQ(calls[0].type, QIRReqType::CAP);
    EXPECT_EQ(calls[0].status, 0u);
}

TEST_F(ImageEnhanceServerTest, StorageReportBeforeTheListenerIsDropped)
{
    // Takes away the listener the fixture registered, so the storage report that Init triggers
    // finds nobody.
    Ips().RegisterListener(nullptr);
    Ips().Init();
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_listener == nullptr is true!"));
    Ips().RegisterListener(m_listener);
    EXPECT_TRUE(m_listener->Calls().empty());
}

TEST_F(ImageEnhanceServerTest, FailedServerLoadLeavesOnlyItsLine)
{
    // Makes the load itself fail inside the command, unlike a command that cannot be scheduled,
    // which would stop Init.
    ImageEnhance::IpsServerControl::FailOperation(ImageEnhance::IpsOp::LOAD_IPS);
    WriteStoredRequest(5, {{DB_INFO, 51}});
    Ips().Init();
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "IpsServer LoadIps failed"));
    // The executor reports every command as run, so Init goes on.
    EXPECT_EQ(PendingImages(), (std::vector<std::string>{"5"}));
}

TEST_F(ImageEnhanceServerTest, SubmittingTheSameRequestTwiceKeepsTheFirstEntry)
{
    Ips().Init();
    WriteStoredRequest(5, {{DB_INFO, 51}});
    Ips().NotifyRequestDone(5);
    // Taken after the first submit, so the comparison at the end shows that a repeated submit does
    // not add the request's size again.
    const uint64_t counted = Files().GetSavedRequestTotalSize();
    // Holding the shared pointer keeps the first entry alive, so a replacement could not reuse its
    // address and pass as the same object.
    std::shared_ptr<RequestData> first = Store().GetRequestData(5);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(counted, 0u);
    // The first submit also logged "NotifyRequestDone end"; clearing makes sure the line found
    // below belongs to the second.
    m_log.Clear();

    Ips().NotifyRequestDone(5);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "requestData == nullptr is true, return -1!"));
    // The executor reports the refusal as run.
    EXPECT_TRUE(m_log.Has(LOG_INFO, "NotifyRequestDone end"));
    EXPECT_EQ(Store().GetRequestData(5), first);
    EXPECT_EQ(Files().GetSavedRequestTotalSize(), counted);
    EXPECT_EQ(PendingImages(), (std::vector<std::string>{"5"}));
}

TEST_F(ImageEnhanceServerTest, RemovedImageLeavesTheStageDirectories)
{
    WriteStoredRequest(5, {{DB_INFO, 51}});
    WriteStoredRequest(6, {{DB_INFO, 61}});
    Ips().Init();
    Dps().RemoveImage("5");
    // The files go some time after RemoveImage returns, so both the request file 5 and its extra
    // file 51 are waited for. Request 6 must stay untouched.
    ASSERT_TRUE(WaitUntil([this] { return !std::filesystem::exists(Path(PP_REQUEST_PATH + "5")); }));
    EXPECT_TRUE(WaitUntil([this] { return !std::filesystem::exists(Path(PP_EXTRA_PATH + "51")); }));
    EXPECT_TRUE(std::filesystem::exists(Path(PP_REQUEST_PATH + "6")));
    EXPECT_EQ(PendingImages(), (std::vector<std::string>{"6"}));
}

TEST_F(ImageEnhanceServerTest, BusyFlagFromTheCaptureSideKeepsResetFromEndingTheProcess)
{
    Ips().SetIpsBusyFlag(true);
    Dps().Reset();
    // Reaching this line is already part of the proof: had Reset ended the process, the test would
    // have died with it.
    EXPECT_TRUE(m_log.Has(LOG_INFO, "enter isBusy = 1"));
}

TEST_F(ImageEnhanceServerTest, ResetAfterTheCaptureSideWentIdleEndsTheProcess)
{
    // Reset really aborts, so it runs in a child. With this style the child repeats the test from
    // its start, so it sets and clears the busy flag itself before calling Reset.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Ips().SetIpsBusyFlag(true);
    Ips().SetIpsBusyFlag(false);
    EXPECT_EXIT(Dps().Reset(), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(ImageEnhanceServerTest, DpsAliveReachesTheListenerAndReReportsTheThermalStatus)
{
    // The device turned hot before the thermal report was hooked up, so only
    // the re-report can tell the client.
    SetThermalNode(HOT_THERMAL_NODE);
    Ips().Init();
    ASSERT_TRUE(m_listener->WaitForCalls(1));
    // Removes the storage report that Init produced, so that the first entry read below is the one
    // caused by SetDpsAlive.
    m_listener->Clear();
    EXPECT_TRUE(m_callback->Calls().empty());
    Dps().SetDpsAlive(true);
    ASSERT_TRUE(m_listener->WaitForCalls(1));
    EXPECT_EQ(m_listener->Calls()[0].kind, RecordingIpsListener::Kind::DEFER_PROC_SVR);
    EXPECT_EQ(m_listener->Calls()[0].status, 1u);
    ASSERT_TRUE(m_callback->WaitForCalls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED, 1));
    EXPECT_EQ(m_callback->Calls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED)[0].status, 3u);

    m_listener->Clear();
    Dps().SetDpsAlive(false);
    ASSERT_TRUE(m_listener->WaitForCalls(1));
    EXPECT_EQ(m_listener->Calls()[0].status, 0u);
    // The thermal status was not reported again: still one status change.
    EXPECT_EQ(m_callback->Count(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED), 1u);
}

// After a second start-up the storage and thermal reports reach the
// listener and the client from the new controller, though the host does
// not call Init again.
TEST_F(ImageEnhanceServerTest, SecondStartKeepsEveryReportWithoutAnotherInit)
{
    Ips().Init();
    ASSERT_TRUE(m_listener->WaitForCalls(1));
    m_listener->Clear();

    InitImageEnhanceService();
    // Start-up has its own log lines; from here on a "scheduler is gone" line can only come from
    // the reports triggered below.
    m_log.Clear();
    SetThermalNode(HOT_THERMAL_NODE);
    ASSERT_TRUE(m_callback->WaitForCalls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED, 1))
        << "the thermal report did not reach the client";
    EXPECT_EQ(m_callback->Calls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED)[0].status, 3u);
    // Init normally triggers the storage report. It is not called again here, so the test triggers
    // the report directly.
    Files().TriggerFlashStatusCallBack();
    ASSERT_TRUE(m_listener->WaitForCalls(1)) << "the storage report did not reach the listener";
    EXPECT_EQ(m_listener->Calls()[0].kind, RecordingIpsListener::Kind::FLASH_STATE);
    // A dropped message would mean that a report was still tied to the first controller. Types 5
    // and 6 are the storage and thermal messages.
    EXPECT_EQ(m_log.Count("scheduler is gone, drop msgType=5") + m_log.Count("scheduler is gone, drop msgType=6"), 0u);
}

// A controller that goes while another one runs (one that a thread still
// held when a start-up replaced it) leaves the thermal monitor polling for
// the one that runs.
TEST_F(ImageEnhanceServerTest, ControllerThatGoesWhileAnotherRunsKeepsThermalMonitoring)
{
    Ips().Init();
    std::shared_ptr<IScheduleCtrler> other = IScheduleCtrler::Create();
    ASSERT_NE(other, nullptr);
    // Lets go of the second controller while the service's own still runs, which must not stop the
    // shared monitor loop.
    other.reset();
    EXPECT_TRUE(testsupport::ThermalMonitorPeer::IsLoopRunning(ThermalMonitor::GetInstance()));
    SetThermalNode(HOT_THERMAL_NODE);
    ASSERT_TRUE(m_callback->WaitForCalls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED, 1));
    EXPECT_EQ(m_callback->Calls(testsupport::RecordingDpsCallback::Kind::STATUS_CHANGED)[0].status, 3u);
}

// A start-up whose controller cannot be built says so, and then both front
// ends refuse every call that needs a controller with the guard line, none
// half-served by the controller that went; the next start-up that works
// serves them again.
TEST_F(ImageEnhanceServerTest, StartThatCannotBuildAControllerLeavesBothFrontEndsRefusing)
{
    struct Call {
        const char *name;
        std::function<void()> call;
    };
    // Lists the front end calls that need a controller. Registering a listener is left out because
    // it works without one.
    const Call calls[] = {
        {"Dps ProcessImage", [] { Dps().ProcessImage("5"); }},
        {"Dps RemoveImage", [] { Dps().RemoveImage("5"); }},
        {"Dps Interrupt", [] { Dps().Interrupt(); }},
        {"Dps GetPendingImages",
         [] {
             std::vector<std::string> images;
             Dps().GetPendingImages(images);
         }},
        {"Dps SetDpsAlive", [] { Dps().SetDpsAlive(true); }},
        {"Ips Init", [] { Ips().Init(); }},
        {"Ips NotifyRequestDone", [] { Ips().NotifyRequestDone(5); }},
        {"Ips RemoveImage", [] { Ips().RemoveImage(5); }},
        {"Ips SetIpsBusyFlag", [] { Ips().SetIpsBusyFlag(true); }},
    };
    // The first controller is brought into full use before it is replaced, so a front end still
    // holding it would be able to serve a call and be caught.
    Ips().Init();
    ASSERT_TRUE(m_listener->WaitForCalls(1));
    m_listener->Clear();
    // Written after Init's scan, so the store does not know request 5 yet. It could only get there
    // through one of the calls that must be refused.
    WriteStoredRequest(5, {{DB_INFO, 51}});
    {
        // Refuses the scheduler thread for as long as this object lives, which makes building the
        // controller fail. The inner block ends the refusal before the later start-up, which must
        // succeed.
        testsupport::ThreadRefusal refusal(SCHEDULER_THREAD);
        InitImageEnhanceService();
    }
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "schedule controller create failed, the front ends refuse every call"));
    for (const Call &call : calls) {
        SCOPED_TRACE(call.name);
        // Cleared for each call, so that every one has to log its own guard line and cannot pass
        // on the line of the call before.
        m_log.Clear();
        call.call();
        EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_scheduleCtrler == nullptr is true!"));
    }
    EXPECT_EQ(Store().GetRequestData(5), nullptr) << "a refused call reached the store";
    EXPECT_TRUE(m_listener->Calls().empty());

    InitImageEnhanceService();
    Ips().Init();
    // The refused calls, two of them removals of request 5, left its files in place, so the new
    // controller's scan finds it.
    EXPECT_EQ(PendingImages(), (std::vector<std::string>{"5"}));
}

}  // namespace
