// The executor on the real thread-manager library, loaded with dlopen.

#include "executor/ScheduleImplement.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "executor/GeneralTaskHandler.h"
#include "executor/ICmdHandler.h"
#include "host/threadmanager/IThreadManager.h"
#include "platform/Mutex.h"
#include "platform/Parameter.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ScheduleImplementPeer.h"

extern char **environ;

namespace {

using platform::LOG_ERROR;

constexpr auto GENEROUS = std::chrono::seconds(30);
constexpr const char *CHILD_ENV = "IPS_EXECUTOR_ITEST_WITHOUT_RPATH";

int Tid()
{
    return static_cast<int>(syscall(SYS_gettid));
}

// Thread ids of the runs of the probe handler, in order.
class RunLog {
public:
    static RunLog &Get()
    {
        static RunLog log;
        return log;
    }
    void Add(int tid)
    {
        platform::MutexLock lock(m_mutex);
        m_tids.push_back(tid);
    }
    std::vector<int> Tids()
    {
        platform::MutexLock lock(m_mutex);
        return m_tids;
    }
    void Clear()
    {
        platform::MutexLock lock(m_mutex);
        m_tids.clear();
    }

private:
    platform::Mutex m_mutex;
    std::vector<int> m_tids GUARDED_BY(m_mutex);
};

// Holds the runs of video commands in the handler until the test opens it.
class RunHold {
public:
    static RunHold &Get()
    {
        static RunHold hold;
        return hold;
    }
    void Close()
    {
        platform::MutexLock lock(m_mutex);
        m_open = false;
        m_held = 0;
    }
    void Open()
    {
        platform::MutexLock lock(m_mutex);
        m_open = true;
        m_cond.NotifyAll();
    }
    // The deadline outlasts any fixed wait of a shutdown for its runs.
    void Hold()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        platform::MutexLock lock(m_mutex);
        ++m_held;
        m_cond.NotifyAll();
        while (!m_open && m_cond.WaitUntil(lock, deadline)) {
        }
    }
    bool WaitHeld()
    {
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        platform::MutexLock lock(m_mutex);
        while (m_held == 0 && m_cond.WaitUntil(lock, deadline)) {
        }
        return m_held > 0;
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    bool m_open GUARDED_BY(m_mutex) = true;
    int m_held GUARDED_BY(m_mutex) = 0;
};

// Serves the otherwise unused execute type GET_UUID.
class ProbeHandler : public ICmdHandler {
public:
    explicit ProbeHandler(const std::string &) : ICmdHandler(QIRExecuteType::GET_UUID) {}
    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &) override
    {
        RunLog::Get().Add(Tid());
        if (command->m_reqType == QIRReqType::VID) {
            RunHold::Get().Hold();
        }
        return 0;
    }
};

const int g_registered = GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<ProbeHandler>("ProbeHandler");

ExecuteCmdInfo WaitedEntry(uint64_t uuid, QIRReqType reqType = QIRReqType::CAP, bool waitFlag = true)
{
    ExecuteCmdInfo info;
    info.uuid = uuid;
    info.waitFlag = waitFlag;
    info.command = std::make_shared<QIRCommand>(QIRSchedulerType::ASYNC, QIRExecuteType::GET_UUID, reqType);
    return info;
}

IThreadManager *LibraryManager()
{
    void *library = dlopen(ScheduleImplement::THREAD_MGR_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        return nullptr;
    }
    auto get = reinterpret_cast<GetThreadMangerFunc>(dlsym(library, ScheduleImplement::THREAD_MGR_SYMBOL));
    return get != nullptr ? get() : nullptr;
}

using testsupport::ThreadNames;

class ScheduleImplementThreadMgrTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(g_registered, 0);
        RunLog::Get().Clear();
    }
    void TearDown() override
    {
        if (m_impl != nullptr) {
            IScheduleImplement::Destroy(m_impl);
        }
        DeviceTest::TearDown();
    }

    ScheduleImplement *Start()
    {
        QIRMsgCallback callback = [](const QIRMsgDescriptor &) {};
        m_impl = static_cast<ScheduleImplement *>(IScheduleImplement::Create(callback));
        return m_impl;
    }

    ScheduleImplement *m_impl = nullptr;
};

TEST_F(ScheduleImplementThreadMgrTest, ParameterValuesThatSelectTheLibraryRunOnItsWorkers)
{
    for (const char *value : {"1", "0x1", "1abc"}) {
        SCOPED_TRACE(value);
        platform::Parameters::Set(ScheduleImplement::THREAD_MGR_PARAM, value);
        RunLog::Get().Clear();
        ASSERT_NE(Start(), nullptr);
        EXPECT_TRUE(testsupport::ScheduleImplementPeer::UsesThreadMgr(*m_impl));

        // The waited entry returns only after its run, so the log is complete.
        EXPECT_EQ(m_impl->ExecuteCommand({WaitedEntry(61), WaitedEntry(62)}), 0);
        IThreadManager *manager = LibraryManager();
        ASSERT_NE(manager, nullptr);
        std::vector<int> workers = manager->GetThreadIds();
        std::vector<int> runs = RunLog::Get().Tids();
        ASSERT_EQ(runs.size(), 2u);
        for (int tid : runs) {
            EXPECT_NE(std::find(workers.begin(), workers.end(), tid), workers.end()) << tid;
        }
        std::vector<std::string> names = ThreadNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), ScheduleImplement::WORKER_NAME), 0)
            << "no worker queue of its own";

        IScheduleImplement::Destroy(m_impl);
        m_impl = nullptr;
    }
    EXPECT_FALSE(m_log.Has(LOG_ERROR, "fail to dlopen:vendor.velmor.hardware.camera.qire.threadmanager.so"));
}

TEST_F(ScheduleImplementThreadMgrTest, DeInitializeLeavesTheLibraryRunning)
{
    platform::Parameters::Set(ScheduleImplement::THREAD_MGR_PARAM, "1");
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(m_impl->DeInitialize(), 0);
    IScheduleImplement::Destroy(m_impl);
    m_impl = nullptr;

    // The library is still loaded and its workers still take tasks.
    IThreadManager *manager = LibraryManager();
    ASSERT_NE(manager, nullptr);
    platform::Mutex mutex;
    platform::CondVar cond;
    bool ran = false;
    auto task = std::make_shared<GeneralTaskHandler>(
        [&]() {
            platform::MutexLock lock(mutex);
            ran = true;
            cond.NotifyAll();
        },
        std::string());
    ASSERT_EQ(manager->SubmitTask(task), 0);
    platform::MutexLock lock(mutex);
    auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while (!ran && cond.WaitUntil(lock, deadline)) {
    }
    EXPECT_TRUE(ran);
}

// The library cannot be emptied from outside and a run may outlast any fixed
// wait (a video run is watched for 1200 s), so shutdown must neither free the
// executor under the run nor leave a task queued behind it a way into the
// freed executor.
TEST_F(ScheduleImplementThreadMgrTest, ShutdownWithALongRunAndAQueuedTaskInTheLibrary)
{
    platform::Parameters::Set(ScheduleImplement::THREAD_MGR_PARAM, "1");
    ASSERT_NE(Start(), nullptr);
    RunHold::Get().Close();
    EXPECT_EQ(
        m_impl->ExecuteCommand({WaitedEntry(71, QIRReqType::VID, false), WaitedEntry(72, QIRReqType::CAP, false)}), 0);
    ASSERT_TRUE(RunHold::Get().WaitHeld());

    std::atomic<bool> destroyed{false};
    std::thread shutdown([this, &destroyed] {
        IScheduleImplement::Destroy(m_impl);
        destroyed = true;
    });
    // Shutdown has begun once it waits for the run (or, were it to give up
    // on the run, once it has returned).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!destroyed && !m_log.Has(platform::LOG_INFO, "waiting for 1 run(s) of this executor to end") &&
           std::chrono::steady_clock::now() < deadline) {
        (void)m_log.WaitFor("waiting for 1 run(s) of this executor to end", std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(destroyed) << "the executor went away under its run";
    RunHold::Get().Open();
    shutdown.join();
    m_impl = nullptr;

    IThreadManager *manager = LibraryManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->WaitIdle(20000), 0);
    EXPECT_EQ(RunLog::Get().Tids().size(), 1u) << "the queued task ran after shutdown";
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "executor is gone, drop the task of uuid 72"));
}

// The loader's path of the running program, as the kernel started it.
std::string Interpreter()
{
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_INTERP) {
                    *static_cast<std::string *>(data) =
                        reinterpret_cast<const char *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                    return 1;
                }
            }
            return 1;  // only the program itself carries PT_INTERP
        },
        &path);
    return path;
}

std::string SelfPath()
{
    char buffer[4096] = {0};
    ssize_t len = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return len > 0 ? std::string(buffer, static_cast<size_t>(len)) : std::string();
}

// The build points the program's run path at the library. This test runs
// itself again through the loader with that run path ignored, so the library
// cannot be found, and the child checks what Create does then.
TEST_F(ScheduleImplementThreadMgrTest, CreateFailsWhenTheLibraryIsMissing)
{
    if (const char *marker = std::getenv(CHILD_ENV)) {
        // Tells the parent that this branch ran, whatever the filter matched.
        std::ofstream(marker) << "ran";
        ASSERT_EQ(dlopen(ScheduleImplement::THREAD_MGR_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
        platform::Parameters::Set(ScheduleImplement::THREAD_MGR_PARAM, "1");
        EXPECT_EQ(Start(), nullptr);
        EXPECT_TRUE(m_log.Has(LOG_ERROR, "fail to dlopen:vendor.velmor.hardware.camera.qire.threadmanager.so"));
        EXPECT_TRUE(m_log.Has(LOG_ERROR, "impl->Initialize(callback) != 0 is true, return nullptr!"));
        return;
    }
    std::string interpreter = Interpreter();
    std::string self = SelfPath();
    ASSERT_FALSE(interpreter.empty());
    ASSERT_FALSE(self.empty());
    std::string filter = "--gtest_filter=ScheduleImplementThreadMgrTest.CreateFailsWhenTheLibraryIsMissing";
    // The loader knows the program it was asked to run by an empty name, so
    // the list starts with an empty entry; the path follows for loaders that
    // name it by its path.
    std::string inhibit = ":" + self;
    std::vector<char *> argv = {const_cast<char *>(interpreter.c_str()), const_cast<char *>("--inhibit-rpath"),
                                const_cast<char *>(inhibit.c_str()),     const_cast<char *>(self.c_str()),
                                const_cast<char *>(filter.c_str()),      nullptr};
    std::vector<std::string> envStore;
    for (char **env = environ; *env != nullptr; ++env) {
        if (std::strncmp(*env, "LD_LIBRARY_PATH=", 16) != 0) {
            envStore.emplace_back(*env);
        }
    }
    // Only the thread-manager library goes missing; the server library the
    // program links stays reachable.
    envStore.emplace_back("LD_LIBRARY_PATH=" IPS_SERVER_DIR);
    const std::string marker = Path("/child-ran");
    envStore.push_back(std::string(CHILD_ENV) + "=" + marker);
    std::vector<char *> envp;
    for (auto &entry : envStore) {
        envp.push_back(const_cast<char *>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, interpreter.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed; its output is above";
    EXPECT_EQ(ReadFile("/child-ran"), "ran");
}

}  // namespace
