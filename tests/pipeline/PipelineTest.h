#pragma once

// Fixture of the pipeline tests: a device root with the capture request
// store, state controllers and file manager registered, a cool device, the
// reference server reset, and captures stored as the capture path stores
// them (capture writer, then the store's submit step). Ids are unique in the
// process, so repeated and shuffled runs never meet an earlier test's state
// in the process-wide controller, store or server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/QIRMessage.h"
#include "common/Type2InstMap.h"
#include "device/ThermalMonitor.h"
#include "host/ips-server/IpsServerControl.h"
#include "platform/Mutex.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"
#include "request/RequestStateCtrlerMgr.h"
#include "tests/support/DeviceTest.h"
#include "tools/capture-writer/CaptureWriter.h"

namespace testsupport {

// Every message a run sends, with a wait for the n-th.
class MessageLog {
public:
    QIRMsgCallback Callback()
    {
        return [this](const QIRMsgDescriptor &msg) {
            platform::MutexLock lock(m_mutex);
            m_messages.push_back(msg);
            m_cond.NotifyAll();
        };
    }
    std::vector<QIRMsgDescriptor> Messages() const
    {
        platform::MutexLock lock(m_mutex);
        return m_messages;
    }
    testing::AssertionResult WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        platform::MutexLock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_messages.size() < count) {
            if (!m_cond.WaitUntil(lock, deadline) && m_messages.size() < count) {
                return testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << count
                                                   << " messages, got " << m_messages.size();
            }
        }
        return testing::AssertionSuccess();
    }
    // Messages about one request: final ones are ERROR and PROCESS_DONE.
    std::vector<QIRMsgDescriptor> Finals(uint64_t requestId) const
    {
        std::vector<QIRMsgDescriptor> finals;
        for (const QIRMsgDescriptor &msg : Messages()) {
            if ((msg.msgType == QIRMsgType::ERROR && msg.payload.error.requestId == requestId) ||
                (msg.msgType == QIRMsgType::PROCESS_DONE && msg.payload.processDone.uuid == requestId)) {
                finals.push_back(msg);
            }
        }
        return finals;
    }

private:
    mutable platform::Mutex m_mutex;
    mutable platform::CondVar m_cond;
    std::vector<QIRMsgDescriptor> m_messages GUARDED_BY(m_mutex);
};

class PipelineTest : public DeviceTest {
protected:
    static constexpr const char *COOL = "guard thermal:[0]\n";
    static constexpr const char *HOT = "guard thermal:[64]\n";

    void SetUp() override
    {
        DeviceTest::SetUp();
        static std::once_flag registered;
        std::call_once(registered, [] {
            yx::Type2InstMap<QIRReqType, FileManager>::Register({QIRReqType::CAP, QIRReqType::VID});
            yx::Type2InstMap<QIRReqType, RequestManager>::Register({QIRReqType::CAP});
            yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::Register({QIRReqType::CAP});
        });
        yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(QIRReqType::CAP)->SyncSavedRequestTotalSize();
        SetThermal(COOL);
        ImageEnhance::IpsServerControl::Reset();
        // The tests read back outputs and loaded requests.
        ImageEnhance::IpsServerControl::SetRecording(true);
        m_log.Clear();
    }

    void TearDown() override
    {
        for (uint64_t id : m_stored) {
            (void)Store().RemoveRequest(id);
        }
        ImageEnhance::IpsServerControl::Reset();
        DeviceTest::TearDown();
    }

    static uint64_t NextId()
    {
        static std::atomic<uint64_t> next{1000};
        return next.fetch_add(1);
    }
    // A device no earlier test used, so session counts start from zero.
    static int32_t NextDevice()
    {
        static std::atomic<int32_t> next{10};
        return next.fetch_add(1);
    }

    void SetThermal(const char *node) { WriteFile(ThermalMonitor::THERMAL_NODE_PATH, node); }

    RequestManager &Store() { return *yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP); }
    RequestStateCtrlerMgr &Ctrlers()
    {
        return *yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
    }

    capturewriter::CaptureOptions Capture(uint32_t frames, std::vector<uint32_t> extraKinds = {})
    {
        capturewriter::CaptureOptions options;
        options.requestId = NextId();
        options.deviceId = NextDevice();
        options.frameCount = frames;
        options.width = 32;
        options.height = 16;
        options.extraKinds = std::move(extraKinds);
        options.seed = static_cast<uint32_t>(options.requestId);
        return options;
    }

    // Writes the capture and submits it to the store as the submit step does.
    capturewriter::WrittenCapture StoreCapture(const capturewriter::CaptureOptions &options)
    {
        capturewriter::WrittenCapture written;
        EXPECT_EQ(capturewriter::CaptureWriter::Write(options, written), 0);
        Submit(options.requestId);
        return written;
    }

    void Submit(uint64_t requestId)
    {
        std::shared_ptr<RequestData> data = Store().CreateRequestData(requestId);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->LoadRequestAndExtraData(), 0);
        m_stored.push_back(requestId);
    }

    std::vector<uint64_t> m_stored;
};

}  // namespace testsupport
