/*
 * Checks how command handlers get from their self-registration in the factory into the manager's
 * table, and how the manager picks one by execute type. The factory creates handlers in name
 * order, the manager keeps the first one for each execute type, and DispatchToHandler passes the
 * command and the stored callback on and returns the handler's result. The factory is shared by
 * the whole process, so a test that adds a registration does so in a child process. Each manager
 * lives in a MgrPtr, and its effects are read from the captured log and from m_messages.
 */
#include "executor/CmdHandlerMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/ICmdHandlerManager.h"
#include "executor/handlers/AbortHandler.h"
#include "executor/handlers/CloudRequestDoneHandler.h"
#include "executor/handlers/CmdHandlerBase.h"
#include "executor/handlers/GetRawDataHandler.h"
#include "executor/handlers/InitIpsHandler.h"
#include "executor/handlers/PauseHandler.h"
#include "executor/handlers/RemoveCloudImageHandler.h"
#include "executor/handlers/RequestHandler.h"
#include "executor/handlers/SubmitRequestHandler.h"
#include "tests/support/InChild.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::LOG_ERROR;

// Managers are given back through the static Destroy, the counterpart of Create, and not with a
// plain delete.
struct MgrDeleter {
    void operator()(ICmdHandlerManager *mgr) const { ICmdHandlerManager::Destroy(mgr); }
};
using MgrPtr = std::unique_ptr<ICmdHandlerManager, MgrDeleter>;

class CmdHandlerMgrTest : public ::testing::Test {
protected:
    // EXPECT_NE does not stop the test, so a failed Create is noted here and the null pointer
    // still goes back to the caller.
    MgrPtr MakeMgr()
    {
        MgrPtr mgr(ICmdHandlerManager::Create(m_callback));
        EXPECT_NE(mgr, nullptr);
        return mgr;
    }

    testsupport::LogCapture m_log;
    std::vector<QIRMsgDescriptor> m_messages;
    // Declared after m_messages, which it fills through this. Managers are locals of the tests and
    // so are gone before these members are destroyed.
    QIRMsgCallback m_callback = [this](const QIRMsgDescriptor &msg) { m_messages.push_back(msg); };
};

// Handlers are reached only through the factory and the manager here, so the
// table below also shows that every self-registration survived linking.
TEST_F(CmdHandlerMgrTest, FactoryHoldsTheElevenHandlersInNameOrder)
{
    struct Entry {
        const char *name;
        QIRExecuteType type;
    };
    // Sorted by name, since CreateAll() is compared with it position by position. A new handler
    // shifts the positions behind it, which the fixed indexes of
    // HandlersKeepingTheirNameHoldTheRegistrationName depend on too.
    const std::vector<Entry> expected = {
        {"AbortHandler", QIRExecuteType::ABORT},
        {"CloudRequestDoneHandler", QIRExecuteType::CLOUD_REQUEST_DONE},
        {"GetPendingRequestsHandler", QIRExecuteType::GET_PENDING_REQUESTS},
        {"GetRawDataHandler", QIRExecuteType::GET_RAW_DATA},
        {"InitIpsHandler", QIRExecuteType::INIT_IPS},
        {"PauseHandler", QIRExecuteType::PAUSE},
        {"RemoveAllRequestsHandler", QIRExecuteType::REMOVE_ALL_REQUESTS},
        {"RemoveCloudImageHandler", QIRExecuteType::REMOVE_CLOUD_IMAGE},
        {"RemoveRequestHandler", QIRExecuteType::REMOVE_REQUEST},
        {"RequestHandler", QIRExecuteType::TRIG_PROC},
        {"SubmitRequestHandler", QIRExecuteType::SUBMIT_REQUEST},
    };
    auto &factory = GenericFactory<ICmdHandler>::GetInstance();
    std::vector<std::shared_ptr<ICmdHandler>> handlers = factory.CreateAll();
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(handlers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        ASSERT_NE(handlers[i], nullptr);
        EXPECT_EQ(handlers[i]->m_executeType, expected[i].type);
        // Every handler is built on the common base and keeps its name.
        auto base = std::dynamic_pointer_cast<CmdHandlerBase>(handlers[i]);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->GetName(), expected[i].name);
    }
}

// Gives the name a handler holds, provided it is of class H. A null pointer or another class gives
// a text that matches no name, so the comparison fails with a readable message instead of a null
// access.
template <class H>
std::string StoredName(const std::shared_ptr<ICmdHandler> &handler)
{
    auto typed = std::dynamic_pointer_cast<H>(handler);
    return typed != nullptr ? typed->GetName() : std::string("<other class>");
}

TEST_F(CmdHandlerMgrTest, HandlersKeepingTheirNameHoldTheRegistrationName)
{
    std::vector<std::shared_ptr<ICmdHandler>> handlers = GenericFactory<ICmdHandler>::GetInstance().CreateAll();
    // Guards the fixed indexes below, which follow the name order: 0 is AbortHandler and 10 is
    // SubmitRequestHandler. Positions 2, 6 and 8 are not looked at here.
    ASSERT_EQ(handlers.size(), 11u);
    EXPECT_EQ(StoredName<AbortHandler>(handlers[0]), "AbortHandler");
    EXPECT_EQ(StoredName<CloudRequestDoneHandler>(handlers[1]), "CloudRequestDoneHandler");
    EXPECT_EQ(StoredName<GetRawDataHandler>(handlers[3]), "GetRawDataHandler");
    EXPECT_EQ(StoredName<InitIpsHandler>(handlers[4]), "InitIpsHandler");
    EXPECT_EQ(StoredName<PauseHandler>(handlers[5]), "PauseHandler");
    EXPECT_EQ(StoredName<RemoveCloudImageHandler>(handlers[7]), "RemoveCloudImageHandler");
    EXPECT_EQ(StoredName<RequestHandler>(handlers[9]), "RequestHandler");
    EXPECT_EQ(StoredName<SubmitRequestHandler>(handlers[10]), "SubmitRequestHandler");
}

TEST_F(CmdHandlerMgrTest, TableHoldsExactlyTheElevenExecuteTypes)
{
    MgrPtr mgr = MakeMgr();
    // Compared as a vector, so the order counts as well as the content, and it is not the name
    // order of the factory: SUBMIT_REQUEST comes first here but last there.
    EXPECT_EQ(static_cast<CmdHandlerMgr *>(mgr.get())->GetExecuteTypes(),
              (std::vector<QIRExecuteType>{
                  QIRExecuteType::SUBMIT_REQUEST, QIRExecuteType::TRIG_PROC, QIRExecuteType::ABORT,
                  QIRExecuteType::INIT_IPS, QIRExecuteType::GET_PENDING_REQUESTS, QIRExecuteType::REMOVE_REQUEST,
                  QIRExecuteType::REMOVE_ALL_REQUESTS, QIRExecuteType::GET_RAW_DATA, QIRExecuteType::REMOVE_CLOUD_IMAGE,
                  QIRExecuteType::CLOUD_REQUEST_DONE, QIRExecuteType::PAUSE}));
    EXPECT_FALSE(m_log.Has(LOG_ERROR, "fail to Initialize CmdHandlerMgr"));
}

TEST_F(CmdHandlerMgrTest, UnknownExecuteTypeIsRefused)
{
    MgrPtr mgr = MakeMgr();
    // Two named types without a handler and a bare number, 7, which has none either.
    for (QIRExecuteType type : {QIRExecuteType::GET_UUID, QIRExecuteType::INVALID, static_cast<QIRExecuteType>(7)}) {
        auto command = std::make_shared<QIRCommand>(QIRSchedulerType::SYNC, type, QIRReqType::CAP);
        m_log.Clear();
        EXPECT_EQ(mgr->DispatchToHandler(command), -1);
        // Compares the whole list of error lines, so exactly one may be logged, and it must end in
        // the number of the type: 7 gives "fail to find cmd handler,7".
        EXPECT_EQ(m_log.Messages(LOG_ERROR),
                  std::vector<std::string>{"fail to find cmd handler," + std::to_string(static_cast<uint32_t>(type))});
    }
    m_log.Clear();
    // Null is refused with a line of its own, not with the one for a type that has no handler.
    EXPECT_EQ(mgr->DispatchToHandler(nullptr), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "command == nullptr is true, return QIRCResultFail!"));
}

// A command whose execute type finds a handler but whose scheduler type is
// the other one reaches the handler and is refused there.
TEST_F(CmdHandlerMgrTest, HandlersRefuseMismatchedPairs)
{
    MgrPtr mgr = MakeMgr();
    const std::string refused = "command == nullptr is true, return -1!";
    struct Case {
        std::shared_ptr<QIRCommand> command;
        int32_t result;
        std::string line;
    };
    // Two rows differ from the rest. The TRIG_PROC handler returns 0 for a refused command, so its
    // log line alone shows the refusal, and the INIT_IPS handler returns -1 with its own text.
    std::vector<Case> cases = {
        {std::make_shared<SubmitRequestDoneCommand>(QIRReqType::CAP, 1), -1, refused},
        {std::make_shared<TrigProcCommand>(1, 0, JobQueueType::HIGHEST, QIRReqType::CAP, nullptr), 0,
         "!command is true, return 0!"},
        {std::make_shared<AbortCommand>(1), -1, refused},
        {std::make_shared<InitIpsCommand>(), -1, "get InitIpsCommand failed"},
        {std::make_shared<GetPendingRequestsCommand>(QIRReqType::CAP), -1, refused},
        {std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, 1), -1, refused},
        {std::make_shared<RemoveAllRequestsCommand>(QIRReqType::CAP), -1, refused},
        {std::make_shared<GetRawDataCommand>(1), -1, refused},
        {std::make_shared<RemoveCloudImageCommand>(1, true), -1, refused},
        {std::make_shared<CloudRequestDoneCommand>(1), -1, refused},
        {std::make_shared<PauseCommand>(QIRReqType::VID, 1), -1, refused},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.command->m_executeType));
        // Turns whatever type the constructor chose into the other one, so the table need not say
        // which handlers take SYNC and which ASYNC.
        c.command->m_schedulerType =
            c.command->m_schedulerType == QIRSchedulerType::SYNC ? QIRSchedulerType::ASYNC : QIRSchedulerType::SYNC;
        m_log.Clear();
        EXPECT_EQ(mgr->DispatchToHandler(c.command), c.result);
        // The log is cleared for each row, so the count of one belongs to this command alone.
        EXPECT_EQ(m_log.Count(LOG_ERROR, c.line), 1u);
    }
    // Checked once after all rows: a refused command sends nothing through the callback.
    EXPECT_TRUE(m_messages.empty());
}

// Serves ABORT under a name that sorts before "AbortHandler", so it takes the
// table entry; it reports the callback it was handed through that callback.
class AaaAbortProbe : public ICmdHandler {
public:
    // The name is ignored, so one class can be registered under different names and still serves
    // ABORT.
    explicit AaaAbortProbe(const std::string &) : ICmdHandler(QIRExecuteType::ABORT) {}
    int32_t Initialize() override
    {
        ++s_initialized;
        return 0;
    }
    int32_t DeInitialize() override { return 0; }
    // Returns 5 for a video command and 6 for others. Both differ from the usual 0 and -1, so a 5
    // from DispatchToHandler shows that this handler ran, saw the command and had its result
    // passed on unchanged.
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override
    {
        callback(QIRMsgDescriptor::MakeError(7, ErrorCode::ABORT, "probe"));
        return command->m_reqType == QIRReqType::VID ? 5 : 6;
    }
    // Static because the factory creates the instances and the test never holds one to ask.
    static std::atomic<int> s_initialized;
};
std::atomic<int> AaaAbortProbe::s_initialized{0};

// The factory keeps every registration for the life of the process, so the
// probe is registered only in a child process of its own.
TEST_F(CmdHandlerMgrTest, FirstNameWinsAndDispatchPassesStoredCallback)
{
    // A name that is already taken is refused with -1 and leaves the first registration in place.
    // Registering alone initializes nothing; creating the manager does so once. The table still
    // has 11 types, because the probe replaces AbortHandler for ABORT instead of adding an entry.
    IPS_EXPECT_IN_CHILD({
        auto &factory = GenericFactory<ICmdHandler>::GetInstance();
        EXPECT_EQ(factory.RegisterCreateFunc<AaaAbortProbe>("AbortHandler"), -1);
        ASSERT_EQ(factory.RegisterCreateFunc<AaaAbortProbe>("AaaAbortProbe"), 0);
        EXPECT_EQ(AaaAbortProbe::s_initialized, 0);

        MgrPtr mgr = MakeMgr();
        EXPECT_EQ(AaaAbortProbe::s_initialized, 1);
        EXPECT_EQ(static_cast<CmdHandlerMgr *>(mgr.get())->GetExecuteTypes().size(), 11u);
        EXPECT_EQ(mgr->DispatchToHandler(std::make_shared<AbortCommand>(1, QIRReqType::VID)), 5);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].msgType, QIRMsgType::ERROR);
        EXPECT_EQ(m_messages[0].msgInfo, "probe");
    });
}

TEST_F(CmdHandlerMgrTest, DestroyEmptiesAndReleasesTheManager)
{
    // Destroy accepts null and does nothing that would end the test.
    ICmdHandlerManager::Destroy(nullptr);
    MgrPtr mgr = MakeMgr();
    // Emptying the table leaves the manager usable: a later dispatch fails the lookup, as for an
    // unknown type, and logs 4, the number of ABORT.
    EXPECT_EQ(mgr->DeInitialize(), 0);
    EXPECT_TRUE(static_cast<CmdHandlerMgr *>(mgr.get())->GetExecuteTypes().empty());
    m_log.Clear();
    EXPECT_EQ(mgr->DispatchToHandler(std::make_shared<AbortCommand>(1)), -1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "fail to find cmd handler,4"));
    // Runs Destroy on a manager that is already emptied, which must not count as a failure.
    mgr.reset();
    EXPECT_FALSE(m_log.Has(LOG_ERROR, "fail to DeInitialize CmdHandlerMgr"));
}

}  // namespace
