/*
 * Exercises ImageEnhanceDps between two recording doubles: a schedule controller that keeps the
 * commands sent down and a callback that keeps what is reported to the client. Tests call its
 * methods directly or feed it through ProcessMessage, then compare the recorded calls, their order
 * and the log lines. State controllers for requests sit in a manager shared by the whole process,
 * so the fixture empties it around each test, while the tested object is built anew. Many log
 * expectations quote exact text or counts, so rewording a message in the service affects them.
 */
#include "image_enhance/ImageEnhanceDps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/IQIRCommand.h"
#include "common/QIRMessage.h"
#include "common/ImageTracePhases.h"
#include "common/Type2InstMap.h"
#include "platform/Trace.h"
#include "request/RequestStateCtrlerMgr.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingDpsCallback.h"
#include "tests/support/RecordingScheduleCtrler.h"
#include "tests/support/StateCtrlerReset.h"
#include "tests/support/TextFile.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using testsupport::RecordingDpsCallback;
using testsupport::RecordingScheduleCtrler;
using Kind = RecordingDpsCallback::Kind;

// An instance of its own for every test; the process's singleton is the
// service's.
class FreshDps : public ImageEnhanceDps {};

// The manager for CAP must be registered before it can be looked up. The local static does that on
// the first call and not again, and C++ makes its initialization thread-safe. The reference leads
// to shared state, not to a copy for one test.
RequestStateCtrlerMgr &StateCtrlers()
{
    static const bool registered = [] {
        yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::Register({QIRReqType::CAP});
        return true;
    }();
    (void)registered;
    return *yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
}

// Command time stamps are compared with this value, so both must use the steady clock and count
// nanoseconds.
uint64_t SteadyNowNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class ImageEnhanceDpsTest : public ::testing::Test {
protected:
    // The log is cleared last, so lines written while connecting the controller and callback do
    // not enter the counts made by the tests.
    void SetUp() override
    {
        ForgetStateCtrlers();
        m_dps.Initialize(m_ctrler);
        m_dps.RegisterCallback(m_callback);
        m_log.Clear();
    }
    // Controllers left behind would be found by later tests that reuse the same request id.
    void TearDown() override { ForgetStateCtrlers(); }

    static void ForgetStateCtrlers() { testsupport::ForgetStateCtrlers(StateCtrlers()); }
    static size_t StateCtrlerCount() { return testsupport::StateCtrlerCount(StateCtrlers()); }

    // Declared first, so the capture is built before the tested object and destroyed after it.
    // Members are destroyed in reverse order, which also means m_dps goes before the fixture drops
    // its own references to the two recorders.
    testsupport::LogCapture m_log;
    std::shared_ptr<RecordingScheduleCtrler> m_ctrler = std::make_shared<RecordingScheduleCtrler>();
    std::shared_ptr<RecordingDpsCallback> m_callback = std::make_shared<RecordingDpsCallback>();
    FreshDps m_dps;
};

TEST_F(ImageEnhanceDpsTest, ImageIdIsTheLeadingDecimalNumber)
{
    // Leading blanks are skipped and parsing stops at the first character that is not a digit. An
    // id without a leading number becomes request 0, so "abc" and an empty id name the same
    // request instead of being refused.
    struct Case {
        const char *imageId;
        uint64_t requestId;
    };
    const Case cases[] = {
        {"123", 123}, {" 42", 42}, {"abc", 0}, {"12ab", 12}, {"", 0}, {"18446744073709551615", UINT64_MAX},
    };
    for (const Case &c : cases) {
        m_dps.RemoveImage(c.imageId);
    }
    const auto removals = m_ctrler->Commands<RemoveRequestCommand>();
    // The sizes must agree before the loop, which uses one index for both lists. It also shows
    // that an id without digits still sends a command.
    ASSERT_EQ(removals.size(), std::size(cases));
    for (size_t i = 0; i < removals.size(); ++i) {
        SCOPED_TRACE(cases[i].imageId);
        EXPECT_EQ(removals[i]->m_uuid, cases[i].requestId);
        EXPECT_EQ(removals[i]->m_reqType, QIRReqType::CAP);
        EXPECT_EQ(removals[i]->m_schedulerType, QIRSchedulerType::ASYNC);
    }

    // And back: the request id written in decimal.
    m_ctrler->AnswerPending({123});
    std::vector<std::string> images;
    m_dps.GetPendingImages(images);
    EXPECT_EQ(images, (std::vector<std::string>{"123"}));
}

TEST_F(ImageEnhanceDpsTest, ServiceStatusFoldsThermalAndFlashReportsAndReportsEachChangeOnce)
{
    enum Source { THERMAL, FLASH };
    struct Step {
        Source source;
        uint32_t status;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<uint32_t> reported;
        uint32_t state;
    };
    // Any heat gives 3, whatever the storage reports. Without heat, flash status 1 gives 1 and the
    // rest give 0. In the first case heat reports 3, the full storage changes nothing visible, and
    // cooling then reveals the remembered 1.
    const Case cases[] = {
        {"hot and full, then cool", {{THERMAL, 2}, {FLASH, 1}, {THERMAL, 0}}, {3, 1}, 1},
        {"full, then hot", {{FLASH, 1}, {THERMAL, 2}}, {1, 3}, 3},
        {"low free space alone", {{FLASH, 2}}, {}, 0},
        {"repeated thermal report", {{THERMAL, 2}, {THERMAL, 2}}, {3}, 3},
        {"any thermal status but 0 is hot", {{THERMAL, 1}, {FLASH, 0}}, {3}, 3},
        {"full, then freed", {{FLASH, 1}, {FLASH, 0}}, {1, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case starts from status 0 with neither source reported. The fixture's
        // object would carry the previous case's reports along. No controller is set, as folding
        // the status does not need one.
        FreshDps dps;
        auto callback = std::make_shared<RecordingDpsCallback>();
        dps.RegisterCallback(callback);
        for (const Step &step : c.steps) {
            dps.ProcessMessage(step.source == THERMAL ? QIRMsgDescriptor::MakeThermalState(step.status)
                                                      : QIRMsgDescriptor::MakeFlashState(QIRReqType::CAP, step.status));
        }
        std::vector<uint32_t> reported;
        for (const auto &call : callback->Calls(Kind::STATUS_CHANGED)) {
            reported.push_back(call.status);
        }
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(dps.GetState(), c.state);
    }
}

TEST_F(ImageEnhanceDpsTest, StatusChangeIsLoggedAndKeptWithoutCallback)
{
    m_dps.RegisterCallback(nullptr);
    m_dps.OnThermalStateChanged(2);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "change 0 -> 3"));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_callback == nullptr is true!"));
    EXPECT_TRUE(m_log.InOrder({"status=2", "enter", "change 0 -> 3", "exit"}));

    // The change was stored: registering later and repeating it calls nothing.
    m_dps.RegisterCallback(m_callback);
    m_dps.OnThermalStateChanged(2);
    // Registration does not replay the current status, so a client that joins late hears nothing
    // until the status changes and has to ask GetState for it.
    EXPECT_EQ(m_callback->Count(Kind::STATUS_CHANGED), 0u);
}

TEST_F(ImageEnhanceDpsTest, ProcessImageBuildsAHighestCaptureTrigger)
{
    struct Case {
        int32_t mode;
        bool thermalEscape;
    };
    // Mode 1 is the one that sets the thermal escape flag; the other three leave it off.
    const Case cases[] = {{0, false}, {1, true}, {2, false}, {3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        m_ctrler->Clear();
        // All rounds use id 77, so a state controller from the previous round would hide a failure
        // to create one in this round.
        ForgetStateCtrlers();
        m_log.Clear();
        m_dps.SetExecutionMode(static_cast<ImageEnhanceExecutionMode>(c.mode));
        EXPECT_TRUE(m_log.Has(LOG_INFO, "mode = " + std::to_string(c.mode)));
        // The clock is read on both sides of the call, so the trigger's time stamp can be bounded
        // without knowing its exact value.
        const uint64_t before = SteadyNowNs();
        m_dps.ProcessImage("77");
        const uint64_t after = SteadyNowNs();

        const auto triggers = m_ctrler->Commands<TrigProcCommand>();
        ASSERT_EQ(triggers.size(), 1u);
        const TrigProcCommand &trigger = *triggers[0];
        EXPECT_EQ(trigger.m_uuid, 77u);
        EXPECT_EQ(trigger.m_reqType, QIRReqType::CAP);
        EXPECT_EQ(trigger.m_jobQueueType, JobQueueType::HIGHEST);
        EXPECT_EQ(trigger.m_schedulerType, QIRSchedulerType::ASYNC);
        // Triggers from this path carry no handle and no busy flag, so the error line about the
        // null handle belongs to a normal run here.
        EXPECT_EQ(trigger.m_handle, nullptr);
        EXPECT_EQ(trigger.m_ipsBusyFlag, nullptr);
        EXPECT_EQ(trigger.m_thermalEscape, c.thermalEscape);
        EXPECT_GE(trigger.m_timestamp, before);
        EXPECT_LE(trigger.m_timestamp, after);
        // The request's state controller exists before the trigger is queued.
        ASSERT_NE(StateCtrlers().GetCtrler(77), nullptr);
        EXPECT_EQ(StateCtrlers().GetCtrler(77)->GetState(), RequestState::PENDING);
        // Inside the scoped timer; the trigger's constructor notes the missing handle.
        EXPECT_TRUE(m_log.InOrder({"begin", "imageId 77", "handle == nullptr is true!"}));
    }
}

TEST_F(ImageEnhanceDpsTest, SecondProcessImageWhileProcessingIsDropped)
{
    m_dps.ProcessImage("9");
    ASSERT_NE(StateCtrlers().GetCtrler(9), nullptr);
    // Moves the request from pending to processing, the state in which a second ProcessImage for
    // the same id is dropped.
    ASSERT_TRUE(StateCtrlers().GetCtrler(9)->ProcessStart());
    m_log.Clear();

    m_dps.ProcessImage("9");
    EXPECT_TRUE(m_log.Has(LOG_INFO, "requestId 9 is processing, drop this request"));
    // The one trigger is from the first call. The dropped call neither queues a command nor adds a
    // state controller.
    EXPECT_EQ(m_ctrler->Commands<TrigProcCommand>().size(), 1u);
    EXPECT_EQ(StateCtrlerCount(), 1u);
}

TEST_F(ImageEnhanceDpsTest, InterruptRunsAnAbortWithItsTimeStamp)
{
    const uint64_t before = SteadyNowNs();
    m_dps.Interrupt();
    const auto aborts = m_ctrler->Commands<AbortCommand>();
    ASSERT_EQ(aborts.size(), 1u);
    // The abort is scheduled as SYNC, while triggers and removals go out as ASYNC.
    EXPECT_EQ(aborts[0]->m_schedulerType, QIRSchedulerType::SYNC);
    EXPECT_EQ(static_cast<uint32_t>(aborts[0]->m_reqType), 0u);
    EXPECT_GE(aborts[0]->m_timestamp, before);
}

TEST_F(ImageEnhanceDpsTest, PendingImagesAreAppendedAfterWhatTheListHeld)
{
    // The 19-digit id needs more than the 53 bits a double can hold exactly, so a conversion
    // through floating point would change its last digits.
    m_ctrler->AnswerPending({5, 17, 1700000000000000123ULL});
    std::vector<std::string> images = {"kept"};
    m_dps.GetPendingImages(images);
    EXPECT_EQ(images, (std::vector<std::string>{"kept", "5", "17", "1700000000000000123"}));
    const auto queries = m_ctrler->Commands<GetPendingRequestsCommand>();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]->m_reqType, QIRReqType::CAP);
}

TEST_F(ImageEnhanceDpsTest, SchedulingFailuresAreLoggedAndChangeNothing)
{
    m_ctrler->SetResult(-1);
    // An answer is prepared although the command fails. If the result were ignored, "5" would be
    // appended to the list.
    m_ctrler->AnswerPending({5});
    std::vector<std::string> images = {"kept"};
    m_dps.GetPendingImages(images);
    m_dps.ProcessImage("3");
    m_dps.RemoveImage("3");
    m_dps.Interrupt();
    EXPECT_EQ(images, (std::vector<std::string>{"kept"}));
    // These lines quote the checked expressions from the service, so renaming a variable there
    // changes the expected text.
    for (const char *line : {"m_scheduleCtrler->ScheduleCommand(getPendingRequestsCommand) != 0 is true!",
                             "m_scheduleCtrler->ScheduleCommand(trigProcCommand) != 0 is true!",
                             "m_scheduleCtrler->ScheduleCommand(removeRequestCommand) != 0 is true!",
                             "m_scheduleCtrler->ScheduleCommand(abortCommand) != 0 is true!"}) {
        EXPECT_EQ(m_log.Count(LOG_ERROR, line), 1u) << line;
    }
    // A refused command is reported in the log alone; the client gets no error callback.
    EXPECT_TRUE(m_callback->Calls().empty());
}

TEST_F(ImageEnhanceDpsTest, ImageTheSchedulerRefusesEndsItsTraceTrack)
{
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/ips-dps-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The descriptor is not needed, as the trace is given the path and opens the file by name.
    close(fd);
    ASSERT_TRUE(platform::Trace::Enable(path));
    m_ctrler->SetResult(-1);
    m_dps.ProcessImage("3");
    // Tracing stops before the file is read, so the text holds the finished trace and later tests
    // do not write to it.
    platform::Trace::Disable();
    const std::string json = testsupport::ReadText(path);
    unlink(path);
    // No final message follows a refused command, so the track must end here
    // or a viewer draws the image as running to the end of the trace.
    const std::string track = std::string("\"name\":\"") + yx::ImageTracePhases::IMAGE + "\"";
    size_t begins = 0;
    size_t ends = 0;
    // Visits each event that has the image track's name and reads the phase that follows. This
    // relies on the name being written before the phase within an event.
    for (size_t at = json.find(track); at != std::string::npos; at = json.find(track, at + 1)) {
        const size_t phase = json.find("\"ph\":\"", at);
        ASSERT_NE(phase, std::string::npos) << json;
        // The searched text "ph":" is six characters long, so the phase letter stands at phase +
        // 6. In the trace event format b begins an asynchronous track and e ends it.
        const char kind = json[phase + 6];
        begins += kind == 'b' ? 1 : 0;
        ends += kind == 'e' ? 1 : 0;
    }
    EXPECT_EQ(begins, 1u) << json;
    EXPECT_EQ(ends, 1u) << json;
    EXPECT_NE(json.find("not scheduled"), std::string::npos) << json;
}

TEST_F(ImageEnhanceDpsTest, OperationsWithoutControllerLogAndDoNothing)
{
    FreshDps dps;
    dps.RegisterCallback(m_callback);
    std::vector<std::string> images = {"kept"};
    dps.GetPendingImages(images);
    dps.ProcessImage("3");
    dps.RemoveImage("3");
    dps.Interrupt();
    dps.SetDpsAlive(true);
    dps.ProcessMessage(QIRMsgDescriptor::MakeProcessPendingImages());
    EXPECT_EQ(images, (std::vector<std::string>{"kept"}));
    // ProcessImage must not leave a state controller behind for a request that was never queued.
    EXPECT_EQ(StateCtrlerCount(), 0u);
    // ProcessPendingImages asks for the pending images once.
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_scheduleCtrler == nullptr is true!"), 6u);

    // Handing it an empty controller later is the same.
    dps.Initialize(nullptr);
    dps.ProcessImage("3");
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_scheduleCtrler == nullptr is true!"), 7u);
}

TEST_F(ImageEnhanceDpsTest, SetDpsAliveTellsTheCaptureSideAndAliveReReportsTheThermalStatus)
{
    m_dps.SetDpsAlive(false);
    EXPECT_EQ(m_ctrler->Names(), (std::vector<std::string>{"SetDeferProcSvrStatus"}));
    EXPECT_EQ(m_ctrler->Calls()[0].value, 0);

    m_ctrler->Clear();
    m_dps.SetDpsAlive(true);
    // The order counts: the new status is passed on first, then the thermal report is requested.
    // Going down, as above, sends the status alone.
    EXPECT_EQ(m_ctrler->Names(), (std::vector<std::string>{"SetDeferProcSvrStatus", "TriggerThermalStatusCallBack"}));
    EXPECT_EQ(m_ctrler->Calls()[0].value, 1);
}

TEST_F(ImageEnhanceDpsTest, ErrorCodesReachTheClientMapped)
{
    // Pairs an internal code with the number the client receives. The mapping cannot be reversed,
    // since 0, 2, 3, 6 and 9 all become 1. Request ids are 1000 plus the code, so a result can be
    // traced to its entry.
    const std::pair<uint32_t, int32_t> table[] = {{0, 1}, {1, 2}, {2, 1}, {3, 1}, {4, 3},
                                                  {5, 5}, {6, 1}, {7, 4}, {8, 0}, {9, 1}};
    for (const auto &entry : table) {
        m_dps.ProcessMessage(QIRMsgDescriptor::MakeError(1000 + entry.first, static_cast<ErrorCode>(entry.first)));
    }
    const auto errors = m_callback->Calls(Kind::ERROR);
    ASSERT_EQ(errors.size(), std::size(table));
    for (size_t i = 0; i < errors.size(); ++i) {
        SCOPED_TRACE(table[i].first);
        EXPECT_EQ(errors[i].imageId, std::to_string(1000 + table[i].first));
        EXPECT_EQ(errors[i].code, table[i].second);
    }
    // The log keeps the internal code 4, while the client is given 3 for the same error.
    EXPECT_TRUE(m_log.Has(LOG_INFO, "uuId:1004, errorcode:4."));
}

TEST_F(ImageEnhanceDpsTest, ProcessDoneReachesTheClientWithTheOutputValueAndDegradedFlag)
{
    QIRMsgProcessDone done{};
    done.uuid = 31;
    done.outputFormat = 7;
    done.outputSize = 4096;
    done.outputId = 0x1122334455667788ULL;
    done.isDegradedImage = true;
    m_dps.ProcessMessage(QIRMsgDescriptor::MakeProcessDone(done));
    const auto calls = m_callback->Calls(Kind::PROCESS_DONE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].imageId, "31");
    // The value uses the upper 32 bits too, so narrowing it anywhere on the way to the client
    // would be noticed.
    EXPECT_EQ(calls[0].result, 0x1122334455667788ULL);
    EXPECT_TRUE(calls[0].degraded);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "uuId:31, isDegradedImage:1"));
}

TEST_F(ImageEnhanceDpsTest, MessagesNeedingTheClientAreDroppedWithoutOne)
{
    m_dps.RegisterCallback(nullptr);
    QIRMsgProcessDone done{};
    done.uuid = 4;
    m_dps.ProcessMessage(QIRMsgDescriptor::MakeProcessDone(done));
    m_dps.ProcessMessage(QIRMsgDescriptor::MakeError(4, ErrorCode::TIMEOUT));
    // One line per message. Results and errors are lost when no client is registered, unlike the
    // service status, which is stored even then.
    EXPECT_EQ(m_log.Count(LOG_ERROR, "m_callback == nullptr is true!"), 2u);
    // Not kept for a client registered later.
    m_dps.RegisterCallback(m_callback);
    EXPECT_TRUE(m_callback->Calls().empty());
}

TEST_F(ImageEnhanceDpsTest, OtherMessageKindsDoNothing)
{
    for (QIRMsgType type : {QIRMsgType::VID_ERROR, QIRMsgType::VID_PROCESS_DONE, QIRMsgType::REGISTER_SERVICE,
                            QIRMsgType::DPS_STATE, QIRMsgType::REQUEST_REMOVED, QIRMsgType::VID_REQUEST_REMOVED}) {
        // Starting from a complete error message gives the other kinds a filled request id, so a
        // handler that ran for one of them would have data to report.
        QIRMsgDescriptor message = QIRMsgDescriptor::MakeError(5, ErrorCode::ABORT);
        message.msgType = type;
        m_dps.ProcessMessage(message);
        EXPECT_TRUE(m_log.Has(LOG_INFO, "msgType=" + std::to_string(static_cast<uint32_t>(type))));
    }
    EXPECT_TRUE(m_callback->Calls().empty());
    EXPECT_TRUE(m_ctrler->Calls().empty());
}

TEST_F(ImageEnhanceDpsTest, PendingImagesMessageProcessesThenRemovesEachImage)
{
    m_ctrler->AnswerPending({3, 9});
    m_dps.ProcessMessage(QIRMsgDescriptor::MakeProcessPendingImages());
    // Rebuilds the sequence from the recorded commands by their type. Calls that match none of the
    // three types are skipped, so the comparison covers just these commands.
    std::vector<std::string> order;
    for (const auto &call : m_ctrler->Calls()) {
        if (auto trigger = std::dynamic_pointer_cast<TrigProcCommand>(call.command)) {
            order.push_back("trig " + std::to_string(trigger->m_uuid));
        } else if (auto removal = std::dynamic_pointer_cast<RemoveRequestCommand>(call.command)) {
            order.push_back("remove " + std::to_string(removal->m_uuid));
        } else if (std::dynamic_pointer_cast<GetPendingRequestsCommand>(call.command) != nullptr) {
            order.push_back("pending");
        }
    }
    // The list is fetched once, and each image is triggered and removed before the next one
    // starts, not in two separate passes.
    EXPECT_EQ(order, (std::vector<std::string>{"pending", "trig 3", "remove 3", "trig 9", "remove 9"}));
}

TEST_F(ImageEnhanceDpsTest, ResetReturnsWhileTheCaptureSideIsBusy)
{
    m_dps.ProcessMessage(QIRMsgDescriptor::MakeIpsState(1));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "isBusy = 1"));
    // Reaching the next line is the main result: with the busy flag at 0 this call aborts the
    // process, which would end the whole test run.
    m_dps.Reset();
    EXPECT_TRUE(m_log.Has(LOG_INFO, "enter isBusy = 1"));
    // The busy flag alone does not touch the service status.
    EXPECT_TRUE(m_callback->Calls().empty());
}

TEST_F(ImageEnhanceDpsTest, ResetEndsTheProcessWhileTheCaptureSideIsIdle)
{
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // from a plain fork, which matters because this program also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the abort does not end the test run. It reports busy and
    // then idle, showing that Reset follows the latest report and not the first.
    EXPECT_EXIT(
        {
            FreshDps dps;
            dps.ProcessMessage(QIRMsgDescriptor::MakeIpsState(1));
            dps.ProcessMessage(QIRMsgDescriptor::MakeIpsState(0));
            dps.Reset();
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(ImageEnhanceDpsTest, CallbackRegistrationRacesStatusReports)
{
    // Status reports read the callback while the main thread swaps it, so the service must guard
    // the pointer and keep the callback alive during a call. How many reports arrive depends on
    // timing and is not checked.
    std::thread reporter([this] {
        for (uint32_t i = 0; i < 2000; ++i) {
            m_dps.OnThermalStateChanged(i % 2 == 0 ? 2 : 0);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        m_dps.RegisterCallback(i % 2 == 0 ? nullptr : m_callback);
    }
    // Joining first means the last report is in. That is i = 1999, which is odd and reports 0, so
    // the final status is 0 however the two threads interleave.
    reporter.join();
    EXPECT_EQ(m_dps.GetState(), 0u);
}

}  // namespace
