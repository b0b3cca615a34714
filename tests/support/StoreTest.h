#pragma once

// Fixture of the request-store tests: a device root with the file manager of
// both request types registered and its byte count taken from that root,
// and the check that must hold at the end of every request-store scenario.
// Header-only because it needs the request library, which the support
// library does not link.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/Type2InstMap.h"
#include "host/FileOperate.h"
#include "image_enhance/FrameReuseModule.h"
#include "request/FileManager.h"
#include "request/RequestData.h"
#include "request/RequestManager.h"
#include "stage/StagePaths.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/FrameReuseModulePeer.h"

namespace testsupport {

// Bytes of the regular files in a type's stage directories under a device
// root, measured without the store's helpers.
inline uint64_t StageDiskBytes(const std::string &root, QIRReqType type = QIRReqType::CAP)
{
    const QirPaths &paths = QIR_PATH_MAP.at(type);
    uint64_t total = 0;
    for (const std::string &dir : {paths.requestPath, paths.extraPath}) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(root + dir, ec)) {
            std::error_code sizeError;
            if (entry.is_regular_file(sizeError)) {
                total += entry.file_size(sizeError);
            }
        }
    }
    return total;
}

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
        Files(QIRReqType::VID).SyncSavedRequestTotalSize();
        m_log.Clear();
    }

    FileManager &Files(QIRReqType type = QIRReqType::CAP)
    {
        return *yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(type);
    }
    uint64_t Size(const std::string &devicePath) { return FileOperate::GetInstance().GetFileSize(devicePath); }
    bool Exists(const std::string &devicePath) { return FileOperate::GetInstance().FileExists(devicePath); }

    // Bytes of the regular files in a type's stage directories, measured
    // here without the store's helpers.
    uint64_t DiskBytes(QIRReqType type = QIRReqType::CAP) { return StageDiskBytes(Root(), type); }

    // What holds after every request-store scenario: the counted bytes equal
    // what the stage files take on disk, and every extra file that the frame
    // registry holds a reference for is named by one of the stored requests.
    void ExpectStoreConsistent(const std::vector<std::shared_ptr<RequestData>> &stored,
                               QIRReqType type = QIRReqType::CAP)
    {
        EXPECT_EQ(Files(type).GetSavedRequestTotalSize(), DiskBytes(type)) << "byte count differs from the disk";
        std::set<uint64_t> named;
        for (const auto &request : stored) {
            for (uint64_t id : request->GetExtraBufferIds()) {
                named.insert(id);
            }
        }
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(Path(QIR_PATH_MAP.at(type).extraPath), ec)) {
            uint64_t bufferId = 0;
            if (RequestManager::ParseRequestId(entry.path().filename().string(), bufferId) &&
                FrameReuseModulePeer::HasReference(FrameReuseModule::GetInstance(), bufferId)) {
                EXPECT_EQ(named.count(bufferId), 1u) << "frame " << bufferId << " is referenced by no stored request";
            }
        }
    }
    void ExpectStoreConsistent(RequestManager &manager, QIRReqType type = QIRReqType::CAP)
    {
        std::vector<std::shared_ptr<RequestData>> stored;
        for (uint64_t id : manager.GetPendingRequests()) {
            stored.push_back(manager.GetRequestData(id));
        }
        ExpectStoreConsistent(stored, type);
    }
};

}  // namespace testsupport
