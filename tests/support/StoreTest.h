#pragma once

// Fixture of the request-store tests: a device root with the file manager of
// both request types registered and its byte count taken from that root.
// Header-only because it needs the request library, which the support
// library does not link.

#include <string>

#include "common/Type2InstMap.h"
#include "host/FileOperate.h"
#include "request/FileManager.h"
#include "tests/support/DeviceTest.h"

namespace testsupport {

class StoreTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        static const bool registered = [] {
            yx::Type2InstMap<QIRReqType, FileManager>::Register({QIRReqType::CAP, QIRReqType::VID});
            return true;
        }();
        (void)registered;
        Files().SyncSavedRequestTotalSize();
        m_log.Clear();
    }

    FileManager &Files() { return *yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(QIRReqType::CAP); }
    uint64_t Size(const std::string &devicePath) { return FileOperate::GetInstance().GetFileSize(devicePath); }
    bool Exists(const std::string &devicePath) { return FileOperate::GetInstance().FileExists(devicePath); }
};

}  // namespace testsupport
