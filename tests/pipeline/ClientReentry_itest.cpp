// A client that calls the service again from inside its callbacks, as real
// clients do (a retry from OnError, a cancel from OnProcessDone): every such
// call returns, every ProcessImage still ends in exactly one final callback,
// and the service keeps working afterwards.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/ips-server/IpsServerControl.h"
#include "platform/Mutex.h"
#include "tests/pipeline/ProcessImageTest.h"
#include "tests/support/ClientCodes.h"
#include "tests/support/Watchdog.h"

namespace {

using testsupport::CLIENT_FAILED;
using testsupport::CLIENT_ABORT;

using namespace std::chrono_literals;
using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using testsupport::RecordingDpsCallback;
using Call = RecordingDpsCallback::Call;
using Kind = RecordingDpsCallback::Kind;

constexpr uint32_t STATUS_HOT = 3;
// Longer than any case takes, shorter than ctest's limit.
constexpr auto CASE_WATCHDOG = 35s;

// Once armed, the first call that matches runs the re-entrant action on the
// delivering thread.
template <class CallT>
class ArmedReentry {
public:
    using Match = std::function<bool(const CallT &)>;
    using Action = std::function<void()>;

    // Must be called before the callback is provoked, because a call that arrives earlier finds no
    // match and is let through. Arming again replaces the previous pair and clears the returned
    // flag, so one object serves case after case.
    void Arm(Match match, Action action) EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        m_match = std::move(match);
        m_action = std::move(action);
        m_returned = false;
    }

    bool WaitReturned(std::chrono::milliseconds timeout) EXCLUDES(m_mutex)
    {
        // One fixed deadline for the whole wait, so that early wake-ups do not lengthen it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        platform::MutexLock lock(m_mutex);
        while (!m_returned) {
            // The flag is tested again after a timeout, because the action may have finished just
            // as the deadline passed.
            if (!m_cond.WaitUntil(lock, deadline) && !m_returned) {
                return false;
            }
        }
        return true;
    }

    void Run(const CallT &call) EXCLUDES(m_mutex)
    {
        Action action;
        {
            platform::MutexLock lock(m_mutex);
            if (!m_match || !m_match(call)) {
                return;
            }
            // Disarmed before the action runs, which makes it one-shot. An action such as
            // SetDpsAlive may cause the very callback it was armed for, and without this it would
            // start itself again.
            m_match = nullptr;
            action = std::move(m_action);
        }
        // Runs with m_mutex released. The action may deliver further callbacks on this same
        // thread, and these enter Run and take the mutex, so holding it here would deadlock.
        action();
        platform::MutexLock lock(m_mutex);
        // Set only after the action has come back, so a timeout in WaitReturned means that the
        // re-entrant call is stuck or that the callback never came.
        m_returned = true;
        m_cond.NotifyAll();
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    Match m_match GUARDED_BY(m_mutex);
    Action m_action GUARDED_BY(m_mutex);
    bool m_returned GUARDED_BY(m_mutex) = false;
};

// Records like the recording client, then re-enters (after the record).
class ReentrantClient : public testsupport::ThreadRecordingDpsCallback {
public:
    void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) override
    {
        ThreadRecordingDpsCallback::OnProcessDone(imageId, result, degraded);
        // The callback is already recorded at this point, so it counts among the finals even while
        // the re-entrant call is still running.
        m_reentry.Run(Call{Kind::PROCESS_DONE, imageId});
    }
    void OnStatusChanged(uint32_t status) override
    {
        ThreadRecordingDpsCallback::OnStatusChanged(status);
        Call call{Kind::STATUS_CHANGED, ""};
        call.status = status;
        m_reentry.Run(call);
    }
    void OnError(const std::string &imageId, int32_t code) override
    {
        ThreadRecordingDpsCallback::OnError(imageId, code);
        Call call{Kind::ERROR, imageId};
        call.code = code;
        m_reentry.Run(call);
    }

    ArmedReentry<Call> m_reentry;
};

// The host's listener, likewise.
class ReentrantListener : public testsupport::RecordingIpsListener {
public:
    using ListenerCall = RecordingIpsListener::Call;
    using ListenerKind = RecordingIpsListener::Kind;

    void OnFlashStateChanged(QIRReqType type, uint32_t status) override
    {
        RecordingIpsListener::OnFlashStateChanged(type, status);
        m_reentry.Run(ListenerCall{ListenerKind::FLASH_STATE, type, status});
    }
    void OnDeferProcSvrChanged(uint32_t status) override
    {
        RecordingIpsListener::OnDeferProcSvrChanged(status);
        m_reentry.Run(ListenerCall{ListenerKind::DEFER_PROC_SVR, QIRReqType::CAP, status});
    }

    ArmedReentry<ListenerCall> m_reentry;
};

// Which callback each test of the table re-enters from.
enum class Callback { ERROR_UNKNOWN_ID, ERROR_FAILED_RUN, PROCESS_DONE, ERROR_INTERRUPT, STATUS_CHANGED };

// The names serve as parameter names of the generated tests too, so they must be unique and hold
// only letters and digits.
const char *NameOf(Callback callback)
{
    switch (callback) {
        case Callback::ERROR_UNKNOWN_ID:
            return "OnErrorForAnUnknownId";
        case Callback::ERROR_FAILED_RUN:
            return "OnErrorAfterAFailedRun";
        case Callback::PROCESS_DONE:
            return "OnProcessDone";
        case Callback::ERROR_INTERRUPT:
            return "OnErrorOfAnInterrupt";
        case Callback::STATUS_CHANGED:
            return "OnStatusChanged";
    }
    return "unknown";
}

class ReentryTest : public testsupport::ProcessImageTest {
protected:
    void SetUp() override
    {
        // The members are exchanged before the base SetUp runs, so that whatever it takes from
        // them is the re-entrant pair.
        m_client = m_reentrant;
        m_listener = m_reentrantListener;
        ProcessImageTest::SetUp();
    }
    void TearDown() override
    {
        // A case that stops at a failed ASSERT may leave the node hot or the server silent. Both
        // are put back before the base class tears down.
        SetThermalNode(NORMAL_THERMAL_NODE);
        IpsServerControl::NeverAnswer(false);
        ProcessImageTest::TearDown();
    }

    // Every ProcessImage of a case goes through here, the client's too.
    void Process(const std::string &imageId) EXCLUDES(m_countMutex)
    {
        {
            // Counted before the call, since the final callback may arrive before ProcessImage
            // returns. The lock ends with this block, because a callback may enter Process again,
            // on this thread or on another.
            platform::MutexLock lock(m_countMutex);
            ++m_processed[imageId];
        }
        Dps().ProcessImage(imageId);
    }

    // Counts the final callbacks recorded so far for one image. The number can still grow while
    // the service is working, so callers wait before they compare it.
    size_t FinalsOf(const std::string &imageId) const
    {
        size_t count = 0;
        for (const Call &call : Finals()) {
            count += call.imageId == imageId ? 1 : 0;
        }
        return count;
    }

    // Waits until every processed image has as many final callbacks as it
    // was processed and its controllers are gone; then no more may come.
    void ExpectOneFinalPerProcessImage() EXCLUDES(m_countMutex)
    {
        std::map<std::string, size_t> processed;
        {
            platform::MutexLock lock(m_countMutex);
            // Works on a copy, so that the mutex is not held during the waits below, when the
            // client may still call Process.
            processed = m_processed;
        }
        for (const auto &entry : processed) {
            const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
            // Only waits and does not judge. An image processed twice, as when the client retries
            // the same id, needs two finals here; if they fail to come, the comparison in the
            // second loop reports it.
            while (FinalsOf(entry.first) < entry.second && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            EXPECT_TRUE(WaitNoCtrler(std::stoull(entry.first)))
                << "waited for the state controllers of " << entry.first << " to go";
        }
        // A second pass after the controllers of all images are gone, so that the equality also
        // catches a surplus, such as three finals for two calls.
        for (const auto &entry : processed) {
            EXPECT_EQ(FinalsOf(entry.first), entry.second) << "final callbacks of image " << entry.first;
        }
    }

    std::string StoreImage()
    {
        // Ids only go up, so a case never meets files or callbacks left by an earlier one in the
        // same test.
        const uint64_t id = m_nextId++;
        Store(Capture(id, 2));
        return std::to_string(id);
    }
    // An id with nothing stored under it.
    std::string UnknownImage() { return std::to_string(m_nextId++); }

    // Makes the service send the callback of this test about image a, and
    // arms the client to call `reentry` from it.
    void Provoke(Callback callback, const std::string &a, const std::function<void()> &reentry)
    {
        switch (callback) {
            case Callback::ERROR_UNKNOWN_ID:
                // Armed before Process, because the error may come at once. The image id is
                // captured by copy, since the match can run on the delivering thread after this
                // method has returned.
                m_reentrant->m_reentry.Arm([a](const Call &c) { return c.kind == Kind::ERROR && c.imageId == a; }, reentry);
                Process(a);
                break;
            case Callback::ERROR_FAILED_RUN:
                // Makes the server report failure for the run of a. The match also asks for the
                // failure code, so that an error with another cause does not start the action.
                IpsServerControl::AnswerFailed(true);
                m_reentrant->m_reentry.Arm(
                    [a](const Call &c) { return c.kind == Kind::ERROR && c.imageId == a && c.code == CLIENT_FAILED; },
                    [reentry]() {
                        // Put back before the call under test, so that a run it starts can
                        // succeed.
                        IpsServerControl::AnswerFailed(false);
                        reentry();
                    });
                Process(a);
                break;
            case Callback::PROCESS_DONE:
                m_reentrant->m_reentry.Arm([a](const Call &c) { return c.kind == Kind::PROCESS_DONE && c.imageId == a; },
                                 reentry);
                Process(a);
                break;
            case Callback::ERROR_INTERRUPT:
                // Keeps the run waiting inside the server, so that there is something to
                // interrupt.
                IpsServerControl::NeverAnswer(true);
                m_reentrant->m_reentry.Arm(
                    [a](const Call &c) { return c.kind == Kind::ERROR && c.imageId == a && c.code == CLIENT_ABORT; },
                    [reentry]() {
                        // What the call starts must not hang in the server.
                        IpsServerControl::NeverAnswer(false);
                        reentry();
                    });
                Process(a);
                // The interrupt must meet a run in progress, so the test waits until a frame has
                // reached the server. Interrupting earlier could miss the run, and the abort error
                // would not come.
                ASSERT_TRUE(IpsServerControl::WaitForCalls(IpsOp::TRANSFORM_FRAME, 1, LONG_WAIT))
                    << "waited for the run of " << a << " to reach the server";
                InterruptAsTheClientDoes();
                break;
            case Callback::STATUS_CHANGED:
                // A hot capture is then processed at once instead of after
                // the thermal recheck.
                Dps().SetExecutionMode(static_cast<ImageEnhanceExecutionMode>(1));
                // A status report names no image, so the match rests on the status value alone.
                // Image a is stored but not processed here; only the case itself may process it.
                m_reentrant->m_reentry.Arm([](const Call &c) { return c.kind == Kind::STATUS_CHANGED && c.status == STATUS_HOT; },
                                 reentry);
                SetThermalNode(HOT_THERMAL_NODE);
                break;
        }
    }

    // Runs the case's checks after the re-entrant call returned: one final
    // callback per ProcessImage, and a stored image still processes.
    void ExpectTheServiceStillWorks()
    {
        // Settles the older images first. Otherwise one of their finals could arrive after that of
        // the new image, and the check of the last entry below would fail for no good reason.
        ExpectOneFinalPerProcessImage();
        const std::string after = StoreImage();
        Process(after);
        ExpectOneFinalPerProcessImage();
        std::vector<Call> finals = Finals();
        ASSERT_FALSE(finals.empty());
        // A newly stored image must be the last to finish and must end in success, which shows
        // that the service is not merely alive but still processing.
        EXPECT_EQ(finals.back().imageId, after);
        EXPECT_EQ(finals.back().kind, Kind::PROCESS_DONE);
    }

    std::shared_ptr<ReentrantClient> m_reentrant = std::make_shared<ReentrantClient>();
    std::shared_ptr<ReentrantListener> m_reentrantListener = std::make_shared<ReentrantListener>();
    uint64_t m_nextId = 7000;
    platform::Mutex m_countMutex;
    std::map<std::string, size_t> m_processed GUARDED_BY(m_countMutex);
};

class ClientReentryItest : public ReentryTest, public ::testing::WithParamInterface<Callback> {};

TEST_P(ClientReentryItest, EveryFrontEndCallFromInsideTheCallbackReturns)
{
    // Pairs a front-end call with a readable name. Each of these six calls is tried from each of
    // the five callbacks, which makes thirty combinations.
    struct Case {
        const char *name;
        // a: the image the callback is about (for a status report, a stored
        // image); b: another stored image.
        std::function<void(const std::string &a, const std::string &b)> call;
    };
    const Case cases[] = {
        {"ProcessImage of the same id", [this](const std::string &a, const std::string &) { Process(a); }},
        {"ProcessImage of another id", [this](const std::string &, const std::string &b) { Process(b); }},
        {"Interrupt", [](const std::string &, const std::string &) { Dps().Interrupt(); }},
        {"RemoveImage", [](const std::string &a, const std::string &) { Dps().RemoveImage(a); }},
        {"GetPendingImages",
         [](const std::string &, const std::string &) {
             std::vector<std::string> images;
             Dps().GetPendingImages(images);
         }},
        {"SetDpsAlive", [](const std::string &, const std::string &) { Dps().SetDpsAlive(true); }},
    };
    const Callback callback = GetParam();
    // All cases run against the same service without a restart, so damage done by one re-entrant
    // call would also show in the cases that follow.
    for (const Case &c : cases) {
        const std::string what = std::string(NameOf(callback)) + " x " + c.name;
        SCOPED_TRACE(what);
        // A call that deadlocks may also block the checks or the tear-down, where no assertion
        // helps. The watchdog bounds each case and carries its name, for instance "OnProcessDone x
        // Interrupt".
        testsupport::Watchdog watchdog(what, CASE_WATCHDOG);
        // The unknown-id callback needs an image that was never stored; the others need a capture
        // that can really be read.
        const std::string a = callback == Callback::ERROR_UNKNOWN_ID ? UnknownImage() : StoreImage();
        const std::string b = StoreImage();
        // The ids are captured by copy because the action runs on the delivering thread. The case
        // is held by reference, as the cases array outlives the wait below.
        Provoke(callback, a, [&c, a, b]() { c.call(a, b); });
        ASSERT_TRUE(m_reentrant->m_reentry.WaitReturned(LONG_WAIT)) << "waited for the re-entrant call to return";
        // Back to normal heat and the default mode before the closing check, so that its image is
        // processed under ordinary conditions.
        if (callback == Callback::STATUS_CHANGED) {
            SetThermalNode(NORMAL_THERMAL_NODE);
            Dps().SetExecutionMode(ImageEnhanceExecutionMode{});
        }
        ExpectTheServiceStillWorks();
    }
}

// One test per callback, named by NameOf, so that a failure shows the callback in the test's name
// and the trace adds the call.
INSTANTIATE_TEST_SUITE_P(EachCallback, ClientReentryItest,
                         ::testing::Values(Callback::ERROR_UNKNOWN_ID, Callback::ERROR_FAILED_RUN,
                                           Callback::PROCESS_DONE, Callback::ERROR_INTERRUPT,
                                           Callback::STATUS_CHANGED),
                         [](const ::testing::TestParamInfo<Callback> &info) { return NameOf(info.param); });

class ListenerReentryItest : public ReentryTest {};

// The host's listener calls back into either front end.
TEST_F(ListenerReentryItest, EveryFrontEndCallFromInsideTheListenerReturns)
{
    using ListenerCall = ReentrantListener::ListenerCall;
    using ListenerKind = ReentrantListener::ListenerKind;
    // Ties a listener callback to the front-end call that makes the host send it, so the provoking
    // call and the re-entrant call can come from either front end.
    struct Trigger {
        const char *name;
        ListenerKind kind;
        std::function<void()> provoke;
    };
    const Trigger triggers[] = {
        {"OnDeferProcSvrChanged", ListenerKind::DEFER_PROC_SVR, [] { Dps().SetDpsAlive(true); }},
        {"OnFlashStateChanged", ListenerKind::FLASH_STATE, [] { Ips().Init(); }},
    };
    struct Case {
        const char *name;
        // a and b are stored images.
        std::function<void(const std::string &a, const std::string &b)> call;
    };
    const Case cases[] = {
        {"NotifyRequestDone",
         [this](const std::string &, const std::string &) {
             capturewriter::WrittenCapture written;
             // Takes a new id and writes its files first, so that the notification is about a
             // complete capture. This image does not go through Process, so its callbacks are not
             // part of the count of finals.
             const uint64_t id = m_nextId++;
             EXPECT_EQ(capturewriter::CaptureWriter::Write(Capture(id, 2), written), 0);
             Ips().NotifyRequestDone(id);
         }},
        {"RemoveImage of the capture side",
         [](const std::string &a, const std::string &) { Ips().RemoveImage(std::stoull(a)); }},
        {"SetIpsBusyFlag", [](const std::string &, const std::string &) { Ips().SetIpsBusyFlag(false); }},
        {"ProcessImage", [this](const std::string &, const std::string &b) { Process(b); }},
        {"SetDpsAlive", [](const std::string &, const std::string &) { Dps().SetDpsAlive(true); }},
    };
    // Two triggers with five calls each make ten combinations, again on one running service.
    for (const Trigger &trigger : triggers) {
        for (const Case &c : cases) {
            const std::string what = std::string(trigger.name) + " x " + c.name;
            SCOPED_TRACE(what);
            testsupport::Watchdog watchdog(what, CASE_WATCHDOG);
            const std::string a = StoreImage();
            const std::string b = StoreImage();
            const ListenerKind kind = trigger.kind;
            // Matches on the kind alone, whatever status is reported. Arming comes before provoke,
            // since the listener may already be called while the provoking call is still running.
            m_reentrantListener->m_reentry.Arm([kind](const ListenerCall &call) { return call.kind == kind; },
                                               [&c, a, b]() { c.call(a, b); });
            trigger.provoke();
            ASSERT_TRUE(m_reentrantListener->m_reentry.WaitReturned(LONG_WAIT))
                << "waited for the re-entrant call to return";
            // NotifyRequestDone and ProcessImage may have left work behind, so each combination
            // ends with the full check before the next one is armed.
            ExpectTheServiceStillWorks();
        }
    }
}

}  // namespace
