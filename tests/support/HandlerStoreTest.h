#pragma once

// Fixture of the handler tests that reach the capture request store: the
// store fixture with a RequestManager registered for both request types,
// emptied of what earlier tests of the process stored. Header-only for the
// same reason as StoreTest.

#include "common/Type2InstMap.h"
#include "request/RequestManager.h"
#include "tests/support/StoreTest.h"

namespace testsupport {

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
        Store().RemoveAllRequest();
        Files().SyncSavedRequestTotalSize();
        m_log.Clear();
    }

    static RequestManager &Store() { return *yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(QIRReqType::CAP); }
};

}  // namespace testsupport
