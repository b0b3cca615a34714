#pragma once

// Fixture of the tests that drive the service through its front ends with
// the real components: a fresh device root, the service brought up by its
// entry point, the stored requests of earlier tests forgotten, the
// deferred-processing front end's statuses back at their start values, and
// a recording client callback and host listener registered. TearDown hands
// both front ends an empty controller, so the controller of the test shuts
// down before its device root goes. The host's Init() is left to the test.
// Header-only because it needs the service library, which the support
// library does not link.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Type2InstMap.h"
#include "device/ThermalMonitor.h"
#include "host/ips-server/IpsServerControl.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"
#include "request/RequestStateCtrlerMgr.h"
#include "stage/StagePaths.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/RecordingDpsCallback.h"
#include "tests/support/RecordingIpsListener.h"
#include "tests/support/StageFiles.h"
#include "tests/support/StateCtrlerReset.h"
#include "tests/support/ThermalMonitorPeer.h"

namespace testsupport {

class ServiceTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ImageEnhance::IpsServerControl::Reset();
        Dps().RegisterCallback(nullptr);
        Ips().RegisterListener(nullptr);
        InitImageEnhanceService();
        // The monitor keeps its last status while the node cannot be read.
        SetThermalNode(NORMAL_THERMAL_NODE);
        ForgetEarlierTests();
        Dps().RegisterCallback(m_callback);
        Ips().RegisterListener(m_listener);
        m_log.Clear();
    }
    void TearDown() override
    {
        Dps().Initialize(nullptr);
        Ips().Initialize(nullptr);
        Dps().RegisterCallback(nullptr);
        Ips().RegisterListener(nullptr);
        ImageEnhance::IpsServerControl::Reset();
        DeviceTest::TearDown();
    }

    static ImageEnhanceDps &Dps() { return ImageEnhanceDps::GetInstance(); }
    static ImageEnhanceIps &Ips() { return ImageEnhanceIps::GetInstance(); }
    static RequestManager &Store() { return *yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP); }
    static FileManager &Files() { return *yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(QIRReqType::CAP); }
    static RequestStateCtrlerMgr &StateCtrlers()
    {
        return *yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::GetMgr(QIRReqType::CAP);
    }

    // A capture request as the host stores it: its record naming the given
    // extra buffers, and one extra file per buffer.
    void WriteStoredRequest(uint64_t requestId, const std::vector<RecordBuffer> &buffers) const
    {
        WriteFile(PP_REQUEST_PATH + std::to_string(requestId), CaptureRecordFile(buffers));
        for (const RecordBuffer &buffer : buffers) {
            WriteFile(PP_EXTRA_PATH + std::to_string(buffer.second), StoredFile(std::string(64, 'e')));
        }
    }

    static constexpr const char *NORMAL_THERMAL_NODE = "guard thermal:[0]";
    static constexpr const char *HOT_THERMAL_NODE = "guard thermal:[64]";

    // Writes the thermal node and waits until the monitor has read it.
    void SetThermalNode(const std::string &text) const
    {
        WriteFile(ThermalMonitor::THERMAL_NODE_PATH, text);
        ThermalMonitor &monitor = ThermalMonitor::GetInstance();
        ASSERT_TRUE(testsupport::ThermalMonitorPeer::PollAndWait(monitor, std::chrono::seconds(10)));
    }

    std::vector<std::string> PendingImages() const
    {
        std::vector<std::string> images;
        Dps().GetPendingImages(images);
        return images;
    }

    std::shared_ptr<RecordingDpsCallback> m_callback = std::make_shared<RecordingDpsCallback>();
    std::shared_ptr<RecordingIpsListener> m_listener = std::make_shared<RecordingIpsListener>();

private:
    // The registries and the two front ends live for the whole process; put
    // back what an earlier test of this process left in them.
    void ForgetEarlierTests()
    {
        Store().RemoveAllRequest();
        ForgetStateCtrlers(StateCtrlers());
        Files().SyncSavedRequestTotalSize();
        Dps().OnThermalStateChanged(0);
        Dps().OnFlashStateChanged(0);
        Dps().OnIpsBusy(false);
        Dps().SetExecutionMode(ImageEnhanceExecutionMode{});
    }
};

}  // namespace testsupport
