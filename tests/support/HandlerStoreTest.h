#pragma once

// Fixture of the handler tests that reach the request store: the store
// fixture with a RequestManager registered for both request types, emptied
// of what earlier tests of the process stored; requests written at a given
// byte size (sparse, so large sizes cost no disk), the messages the handlers
// send, and the store's invariant: the counted bytes equal the files on disk.
// Header-only for the same reason as StoreTest.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/QIRMessage.h"
#include "common/Type2InstMap.h"
#include "platform/Mutex.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"
#include "stage/StagePaths.h"
#include "tests/support/StageFiles.h"
#include "tests/support/StoreTest.h"

namespace testsupport {

// Messages sent through a handler's callback, from any thread.
class MessageLog {
public:
    QIRMsgCallback Callback()
    {
        return [this](const QIRMsgDescriptor &msg) {
            platform::MutexLock lock(m_mutex);
            m_messages.push_back(msg);
        };
    }
    void Clear()
    {
        platform::MutexLock lock(m_mutex);
        m_messages.clear();
    }
    std::vector<QIRMsgDescriptor> All()
    {
        platform::MutexLock lock(m_mutex);
        return m_messages;
    }

private:
    platform::Mutex m_mutex;
    std::vector<QIRMsgDescriptor> m_messages GUARDED_BY(m_mutex);
};

class HandlerStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        static const bool registered = [] {
            yx::Type2InstMap<QIRReqType, RequestManager>::Register({QIRReqType::CAP, QIRReqType::VID});
            return true;
        }();
        (void)registered;
        // The stores outlive the test: start from empty ones.
        Store(QIRReqType::CAP).RemoveAllRequest();
        Store(QIRReqType::VID).RemoveAllRequest();
        Files(QIRReqType::CAP).SyncSavedRequestTotalSize();
        Files(QIRReqType::VID).SyncSavedRequestTotalSize();
        m_messages.Clear();
        m_log.Clear();
    }
    void TearDown() override
    {
        Store(QIRReqType::CAP).RemoveAllRequest();
        Store(QIRReqType::VID).RemoveAllRequest();
        StoreTest::TearDown();
    }

    static RequestManager &Store() { return Store(QIRReqType::CAP); }
    static RequestManager &Store(QIRReqType type)
    {
        return *yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(type);
    }
    static const QirPaths &PathsOf(QIRReqType type) { return QIR_PATH_MAP.at(type); }
    static std::string RecordPath(QIRReqType type, uint64_t id)
    {
        return PathsOf(type).requestPath + std::to_string(id);
    }
    // Each request has one extra buffer whose id is derived from the request's.
    static uint64_t ExtraId(uint64_t id) { return id + 1; }
    static std::string ExtraPath(QIRReqType type, uint64_t id)
    {
        return PathsOf(type).extraPath + std::to_string(ExtraId(id));
    }

    // A stored request whose record and extra file together take `bytes`
    // (at least the record's own length); the extra file is sparse.
    void WriteSizedRequest(QIRReqType type, uint64_t id, uint64_t bytes)
    {
        const uint32_t dbInfo = 1;
        // A record that lists its extra buffer, which the store of either
        // type reads back.
        WriteFile(RecordPath(type, id), CaptureRecordFile({{dbInfo, ExtraId(id)}}));
        const uint64_t record = Size(RecordPath(type, id));
        WriteFile(ExtraPath(type, id), StoredFile("x"));
        std::filesystem::resize_file(Path(ExtraPath(type, id)), bytes > record + 9 ? bytes - record : 9);
    }
    // Enters every request written so far into the store, as at start-up.
    void LoadStore(QIRReqType type = QIRReqType::CAP) { Store(type).InitRequestManager(); }

    bool RequestOnDisk(QIRReqType type, uint64_t id)
    {
        return Exists(RecordPath(type, id)) || Exists(ExtraPath(type, id));
    }

    // The store's invariant (the counted bytes equal the stage files on
    // disk) and, unless a failed removal left files of an erased entry
    // behind, the stored requests' own counts add up to them.
    void ExpectStoreMatchesDisk(QIRReqType type = QIRReqType::CAP, bool everyFileStored = true)
    {
        ExpectStoreConsistent(Store(type), type);
        const uint64_t onDisk = DiskBytes(type);
        uint64_t perRequest = 0;
        for (uint64_t id : Store(type).GetPendingRequests()) {
            std::shared_ptr<RequestData> data = Store(type).GetRequestData(id);
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(Exists(RecordPath(type, id))) << id;
            perRequest += data->m_totalSize.load();
        }
        if (everyFileStored) {
            EXPECT_EQ(perRequest, onDisk);
        }
    }

    MessageLog m_messages;
};

}  // namespace testsupport
