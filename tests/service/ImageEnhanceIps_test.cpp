/*
 * Runs one front end object against a recording controller and a recording listener, so a test can
 * read back what was scheduled, in which order and with which fields, while the log capture shows
 * which guard stopped a call. The fixture wires both recorders into the object first, since
 * without a controller or listener the calls tested here only log an error. The stored requests
 * and the state controllers lie outside that object, so they are reset around tests, and tests
 * look there for effects that must or must not have happened.
 */
#include "image_enhance/ImageEnhanceIps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/IQIRCommand.h"
#include "common/QIRMessage.h"
#include "common/Type2InstMap.h"
#include "platform/Parameter.h"
#include "request/RequestManager.h"
#include "request/RequestStateCtrlerMgr.h"
#include "stage/StagePaths.h"
#include "tests/support/HandlerStoreTest.h"
#include "tests/support/RecordingIpsListener.h"
#include "tests/support/RecordingScheduleCtrler.h"
#include "tests/support/StageFiles.h"
#include "tests/support/StateCtrlerReset.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using testsupport::RecordingIpsListener;
using testsupport::RecordingScheduleCtrler;
using ListenerKind = RecordingIpsListener::Kind;

// Both switches count as off when unset. The case tables below show "1" turning them on, while "0"
// and an unreadable value such as "maybe" leave them off.
constexpr const char *TRIGGER_KEY = "vendor.camera.debug.ipstriggerqir";
constexpr const char *PENDING_KEY = "vendor.camera.debug.processpending";

// An instance of its own for every test; the process's singleton is the
// service's.
class FreshIps : public ImageEnhanceIps {};

class ImageEnhanceIpsTest : public testsupport::HandlerStoreTest {
protected:
    void SetUp() override
    {
        HandlerStoreTest::SetUp();
        // The registry outlives a single test, so the static initializer registers the manager
        // once for the process, however many tests run SetUp.
        static const bool registered = [] {
            yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::Register({QIRReqType::CAP});
            return true;
        }();
        (void)registered;
        ForgetStateCtrlers();
        m_ips.Initialize(m_ctrler);
        m_ips.RegisterListener(m_listener);
        // Cleared last, so that lines logged while wiring cannot satisfy or spoil a test's own log
        // checks.
        m_log.Clear();
    }
    void TearDown() override
    {
        ForgetStateCtrlers();
        HandlerStoreTest::TearDown();
    }

    static RequestStateCtrlerMgr &StateCtrlers()
    {
        // The result of GetMgr is dereferenced unchecked, so this may run only after SetUp has
        // registered the CAP manager.
        return *yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
    }
    static void ForgetStateCtrlers() { testsupport::ForgetStateCtrlers(StateCtrlers()); }

    std::shared_ptr<RecordingScheduleCtrler> m_ctrler = std::make_shared<RecordingScheduleCtrler>();
    std::shared_ptr<RecordingIpsListener> m_listener = std::make_shared<RecordingIpsListener>();
    FreshIps m_ips;
};

TEST_F(ImageEnhanceIpsTest, InitLoadsTheServerHooksTheReportsScansTheStoreThenReportsStorage)
{
    WriteFile(PP_REQUEST_PATH + "17", testsupport::CaptureRecordFile({{1, 171}}));
    WriteFile(PP_EXTRA_PATH + "171", testsupport::StoredFile("extra"));
    // The storage report must come after the scan.
    class ReportWatcher : public RecordingScheduleCtrler {
    public:
        void TriggerFlashStatusCallBack() override
        {
            // The snapshot is taken inside the callback because a look at the store after Init
            // could not tell whether the scan ran before or after the report.
            storedAtReport = Store().GetPendingRequests();
            RecordingScheduleCtrler::TriggerFlashStatusCallBack();
        }
        std::vector<uint64_t> storedAtReport;
    };
    auto ctrler = std::make_shared<ReportWatcher>();
    // The fixture pointer is moved to the watcher so that Names() and Commands() read the
    // controller Init really used. The typed local stays because storedAtReport is not reachable
    // through the base type.
    m_ctrler = ctrler;
    m_ips.Initialize(ctrler);
    m_ips.Init();
    const std::vector<uint64_t> storedAtReport = ctrler->storedAtReport;

    // The whole list is compared, so an extra, missing or reordered call fails the test.
    EXPECT_EQ(m_ctrler->Names(),
              (std::vector<std::string>{"ScheduleCommand", "RegisterFlashStateCallback",
                                        "RegisterThermalStatusCallback", "TriggerFlashStatusCallBack"}));
    const auto inits = m_ctrler->Commands<InitIpsCommand>();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0]->m_schedulerType, QIRSchedulerType::SYNC);
    EXPECT_EQ(storedAtReport, (std::vector<uint64_t>{17}));
    EXPECT_TRUE(m_log.InOrder({"enter", "enter InitRequestManager 1"}));
}

TEST_F(ImageEnhanceIpsTest, InitStopsWhenTheServerCommandCannotBeScheduled)
{
    WriteFile(PP_REQUEST_PATH + "17", testsupport::CaptureRecordFile({{1, 171}}));
    // The recorder now returns -1 from ScheduleCommand. Init must return at that point, so no
    // report is hooked up and request 17, though on disk, never enters the store.
    m_ctrler->SetResult(-1);
    m_ips.Init();
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_scheduleCtrler->ScheduleCommand(initIpsCommand) != 0 is true!"));
    EXPECT_EQ(m_ctrler->Names(), (std::vector<std::string>{"ScheduleCommand"}));
    EXPECT_TRUE(Store().GetPendingRequests().empty());
}

TEST_F(ImageEnhanceIpsTest, ProcessPendingSwitchRunsThePendingImagesAtTheEndOfInit)
{
    struct Case {
        const char *value;  // nullptr: unset
        bool processes;
    };
    const Case cases[] = {{nullptr, false}, {"1", true}, {"true", true}, {"0", false}, {"maybe", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        // Drops the value the previous case set. Without this the switch would carry over into a
        // case that expects it unset.
        platform::Parameters::Clear();
        if (c.value != nullptr) {
            platform::Parameters::Set(PENDING_KEY, c.value);
        }
        m_ctrler->Clear();
        m_ips.Init();
        const std::vector<std::string> names = m_ctrler->Names();
        // back() on an empty vector is undefined, so an Init that called nothing must stop the
        // test here.
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back() == "ProcessPendingImages", c.processes);
    }
}

TEST_F(ImageEnhanceIpsTest, NotifyRequestDoneSubmitsAndTriggersOnlyWithTheSwitch)
{
    struct Case {
        const char *value;  // nullptr: unset
        bool triggers;
    };
    const Case cases[] = {{nullptr, false}, {"1", true}, {"maybe", false}, {"0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        platform::Parameters::Clear();
        if (c.value != nullptr) {
            platform::Parameters::Set(TRIGGER_KEY, c.value);
        }
        m_ctrler->Clear();
        // The same id is used in each case. The "1" case leaves a state controller for 42 and the
        // line "trigger proc start 42"; unless both are cleared, the following "maybe" case would
        // find them and fail.
        ForgetStateCtrlers();
        m_log.Clear();
        m_ips.NotifyRequestDone(42);

        const auto submits = m_ctrler->Commands<SubmitRequestDoneCommand>();
        ASSERT_EQ(submits.size(), 1u);
        EXPECT_EQ(submits[0]->m_uuid, 42u);
        EXPECT_EQ(submits[0]->m_reqType, QIRReqType::CAP);
        EXPECT_EQ(submits[0]->m_schedulerType, QIRSchedulerType::SYNC);
        EXPECT_TRUE(m_log.InOrder({"requestId:42", "NotifyRequestDone end"}));
        const auto triggers = m_ctrler->Commands<TrigProcCommand>();
        if (!c.triggers) {
            // With the switch off the submit is the only call: no trigger is scheduled and no
            // state controller is created for 42.
            EXPECT_EQ(m_ctrler->Calls().size(), 1u);
            EXPECT_EQ(StateCtrlers().GetCtrler(42), nullptr);
            EXPECT_FALSE(m_log.Has(LOG_INFO, "trigger proc start 42"));
            continue;
        }
        ASSERT_EQ(triggers.size(), 1u);
        EXPECT_EQ(triggers[0]->m_uuid, 42u);
        EXPECT_EQ(triggers[0]->m_jobQueueType, JobQueueType::HIGHEST);
        EXPECT_EQ(triggers[0]->m_reqType, QIRReqType::CAP);
        EXPECT_FALSE(triggers[0]->m_thermalEscape);
        EXPECT_NE(StateCtrlers().GetCtrler(42), nullptr);
        EXPECT_TRUE(m_log.InOrder({"NotifyRequestDone end", "trigger proc start 42", "trigger proc end"}));
    }
}

TEST_F(ImageEnhanceIpsTest, NotifyRequestDoneStopsWhenTheSubmitCannotBeScheduled)
{
    // The switch is on so that a missing trigger can only come from the failed submit, not from
    // the switch.
    platform::Parameters::Set(TRIGGER_KEY, "1");
    m_ctrler->SetResult(-1);
    m_ips.NotifyRequestDone(42);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_scheduleCtrler->ScheduleCommand(submitRequestDoneCommand) != 0 is true!"));
    EXPECT_FALSE(m_log.Has(LOG_INFO, "NotifyRequestDone end"));
    EXPECT_EQ(m_ctrler->Calls().size(), 1u);
    EXPECT_EQ(StateCtrlers().GetCtrler(42), nullptr);
}

TEST_F(ImageEnhanceIpsTest, RemoveImageAndBusyFlagReachTheController)
{
    m_ips.RemoveImage(12);
    m_ips.SetIpsBusyFlag(true);
    m_ips.SetIpsBusyFlag(false);
    const auto removals = m_ctrler->Commands<RemoveRequestCommand>();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0]->m_uuid, 12u);
    EXPECT_EQ(removals[0]->m_reqType, QIRReqType::CAP);
    const auto calls = m_ctrler->Calls();
    // One removal and two flag changes give three calls in the order made; the flag travels as 1
    // for true and 0 for false.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].name, "SetIPSStatus");
    EXPECT_EQ(calls[1].value, 1);
    EXPECT_EQ(calls[2].value, 0);

    // RemoveImage returns nothing to its caller, so a refused command shows only in the log.
    m_ctrler->SetResult(-1);
    m_ips.RemoveImage(12);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_scheduleCtrler->ScheduleCommand(removeRequestCommand) != 0 is true!"));
}

TEST_F(ImageEnhanceIpsTest, MessagesReachTheListenerByKind)
{
    m_ips.ProcessMessage(QIRMsgDescriptor::MakeDpsState(1));
    m_ips.ProcessMessage(QIRMsgDescriptor::MakeFlashState(QIRReqType::CAP, 2));
    m_ips.ProcessMessage(QIRMsgDescriptor::MakeThermalState(2));
    const auto calls = m_listener->Calls();
    // Three messages go in and two come out: the thermal one has no listener call of its own here
    // and ends as "unknown type".
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, ListenerKind::DEFER_PROC_SVR);
    EXPECT_EQ(calls[0].status, 1u);
    EXPECT_EQ(calls[1].kind, ListenerKind::FLASH_STATE);
    EXPECT_EQ(calls[1].type, QIRReqType::CAP);
    EXPECT_EQ(calls[1].status, 2u);
    // The type=1 in the storage line is QIRReqType::CAP as a number, followed by the status 2
    // passed above.
    EXPECT_TRUE(m_log.InOrder({"msgType=8", "status=1", "msgType=5", "type=1 status=2", "msgType=6", "unknown type"}));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "unknown type"));
}

TEST_F(ImageEnhanceIpsTest, StorageReportBeforeAnyListenerIsDropped)
{
    FreshIps ips;
    ips.ProcessMessage(QIRMsgDescriptor::MakeFlashState(QIRReqType::CAP, 1));
    ips.ProcessMessage(QIRMsgDescriptor::MakeDpsState(0));
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_listener == nullptr is true!"), 2u);
    // Registering late replays nothing: the two earlier messages are gone, not queued.
    ips.RegisterListener(m_listener);
    EXPECT_TRUE(m_listener->Calls().empty());
}

TEST_F(ImageEnhanceIpsTest, OperationsWithoutControllerLogAndDoNothing)
{
    // The stored request and the switch are there so that an operation slipping past its guard
    // would leave a trace, in the store or as a state controller for 17.
    WriteFile(PP_REQUEST_PATH + "17", testsupport::CaptureRecordFile({{1, 171}}));
    platform::Parameters::Set(TRIGGER_KEY, "1");
    FreshIps ips;
    ips.Init();
    ips.NotifyRequestDone(17);
    ips.RemoveImage(17);
    ips.SetIpsBusyFlag(true);
    // One line for each of the four calls above, so none returns silently and none logs twice.
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_scheduleCtrler == nullptr is true!"), 4u);
    EXPECT_TRUE(Store().GetPendingRequests().empty());
    EXPECT_EQ(StateCtrlers().GetCtrler(17), nullptr);
}

TEST_F(ImageEnhanceIpsTest, ListenerRegistrationAndControllerHandOverRaceReports)
{
    // One thread reports and removes while the other swaps listener and controller between null
    // and real, so a pointer can change between any two uses. ProcessMessage and RemoveImage must
    // cope with either value at any moment.
    std::thread reporter([this] {
        for (uint32_t i = 0; i < 2000; ++i) {
            m_ips.ProcessMessage(QIRMsgDescriptor::MakeFlashState(QIRReqType::CAP, i % 3));
            m_ips.RemoveImage(i);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        m_ips.RegisterListener(i % 2 == 0 ? nullptr : m_listener);
        m_ips.Initialize(i % 2 == 0 ? nullptr : m_ctrler);
    }
    reporter.join();
    // Only an upper bound can hold: 2000 storage messages were sent, and how many met a null
    // listener depends on timing. The join comes first so that the count is final.
    EXPECT_LE(m_listener->Calls().size(), 2000u);
}

}  // namespace
