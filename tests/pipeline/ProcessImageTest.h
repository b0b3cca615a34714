#pragma once

// Fixture of the tests that process stored captures through the whole
// service as the deferred-processing client does: front ends, scheduler,
// executor, trigger handler, generator, IPS controller, the reference server,
// result handler and state controller, back to the client's callback.
// Captures are stored by the capture writer and announced with
// NotifyRequestDone, as the host does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/QIRMessage.h"
#include "host/ips-server/IpsServerControl.h"
#include "pipeline/IpsController.h"
#include "platform/Mutex.h"
#include "request/RequestStateCtrler.h"
#include "service/FrontEndCommand.h"
#include "tests/support/ServiceTest.h"
#include "tools/capture-writer/CaptureWriter.h"

namespace testsupport {

// The client's callback, with the thread each error arrived on.
class ThreadRecordingDpsCallback : public RecordingDpsCallback {
public:
    void OnError(const std::string &imageId, int32_t code) override
    {
        {
            platform::MutexLock lock(m_threadMutex);
            m_errorThreads.push_back(std::this_thread::get_id());
        }
        RecordingDpsCallback::OnError(imageId, code);
    }
    std::vector<std::thread::id> ErrorThreads()
    {
        platform::MutexLock lock(m_threadMutex);
        return m_errorThreads;
    }

private:
    platform::Mutex m_threadMutex;
    std::vector<std::thread::id> m_errorThreads GUARDED_BY(m_threadMutex);
};

class ProcessImageTest : public ServiceTest {
protected:
    static constexpr auto LONG_WAIT = std::chrono::seconds(10);

    void SetUp() override
    {
        m_callback = m_client;
        ServiceTest::SetUp();
        // The tests read back the merged outputs.
        ImageEnhance::IpsServerControl::SetRecording(true);
        Ips().Init();
        m_log.Clear();
    }

    // A request still in progress here has a run that the test left hanging
    // at the server (an interrupt that never reached it, say); the worker
    // would keep the teardown waiting for ever. It fails the test, naming
    // the requests, and its run is aborted so that the worker can be joined.
    void TearDown() override
    {
        const testing::AssertionResult idle = WaitNoCtrlers();
        if (!idle) {
            ADD_FAILURE() << idle.message() << "; their run is aborted for the teardown";
            IpsController::GetInstance().Abort(0);
            EXPECT_TRUE(WaitNoCtrlers());
        }
        ServiceTest::TearDown();
    }

    // A device no earlier run of the process used: session counts start at 0.
    static int32_t NextDevice()
    {
        static std::atomic<int32_t> next{100};
        return next.fetch_add(1);
    }

    capturewriter::CaptureOptions Capture(uint64_t requestId, uint32_t frames, int32_t device = -1)
    {
        capturewriter::CaptureOptions options;
        options.requestId = requestId;
        options.deviceId = device >= 0 ? device : NextDevice();
        options.frameCount = frames;
        options.width = 64;
        options.height = 32;
        options.extraKinds = {1, 2, 3};
        options.seed = static_cast<uint32_t>(requestId);
        return options;
    }

    // Stores the capture as the host does and tells the service.
    capturewriter::WrittenCapture Store(const capturewriter::CaptureOptions &options)
    {
        capturewriter::WrittenCapture written;
        EXPECT_EQ(capturewriter::CaptureWriter::Write(options, written), 0);
        Ips().NotifyRequestDone(options.requestId);
        return written;
    }

    // Processes one image and waits for its callback; then checks that it
    // was the only one and that the request's state controller is gone.
    RecordingDpsCallback::Call ProcessAndWait(uint64_t requestId)
    {
        const size_t before = Finals().size();
        Dps().ProcessImage(std::to_string(requestId));
        return WaitFinal(requestId, before);
    }

    RecordingDpsCallback::Call WaitFinal(uint64_t requestId, size_t before)
    {
        EXPECT_TRUE(WaitFinals(before + 1));
        EXPECT_TRUE(WaitNoCtrler(requestId));
        // Nothing else follows once the run is over.
        std::vector<RecordingDpsCallback::Call> finals = Finals();
        EXPECT_EQ(finals.size(), before + 1);
        return finals.size() > before ? finals[before] : RecordingDpsCallback::Call{};
    }

    // Done and error callbacks, in order.
    std::vector<RecordingDpsCallback::Call> Finals() const
    {
        std::vector<RecordingDpsCallback::Call> finals;
        for (const RecordingDpsCallback::Call &call : m_client->Calls()) {
            if (call.kind != RecordingDpsCallback::Kind::STATUS_CHANGED) {
                finals.push_back(call);
            }
        }
        return finals;
    }

    testing::AssertionResult WaitFinals(size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        while (Finals().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return testing::AssertionFailure() << "waited " << LONG_WAIT.count() << " s for " << count
                                                   << " final callbacks, got " << Finals().size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return testing::AssertionSuccess();
    }

    // The handler removes the controller after the final message.
    testing::AssertionResult WaitNoCtrler(uint64_t requestId) const
    {
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        while (StateCtrlers().GetCtrler(requestId) != nullptr) {
            if (std::chrono::steady_clock::now() > deadline) {
                return testing::AssertionFailure() << "waited " << LONG_WAIT.count() << " s for the state controller of "
                                                   << requestId << " to go; its run has not ended";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return testing::AssertionSuccess();
    }

    // No request in progress at all.
    testing::AssertionResult WaitNoCtrlers() const
    {
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        std::vector<uint64_t> ids = CtrlerIds();
        while (!ids.empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                testing::AssertionResult failure = testing::AssertionFailure();
                failure << "waited " << LONG_WAIT.count() << " s for the runs of requests";
                for (uint64_t id : ids) {
                    failure << " " << id;
                }
                return failure << " to end";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ids = CtrlerIds();
        }
        return testing::AssertionSuccess();
    }

    std::vector<uint64_t> CtrlerIds() const
    {
        std::vector<uint64_t> ids;
        StateCtrlers().ForEach([&ids](std::shared_ptr<RequestStateCtrler> ctrler) {
            if (ctrler != nullptr) {
                ids.push_back(ctrler->GetRequestId());
            }
        });
        return ids;
    }

    // The client's interrupt: the abort command runs on this thread, every
    // request in progress gets the abort error and the IPS run is told to abort.
    void InterruptAsTheClientDoes() { Dps().Interrupt(); }

    std::shared_ptr<ThreadRecordingDpsCallback> m_client = std::make_shared<ThreadRecordingDpsCallback>();
};

}  // namespace testsupport
