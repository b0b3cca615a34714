/*
 * Loads the thread manager library with dlopen and checks it through the interface its exported
 * getter returns. Tasks go in through SubmitTask(), run on the library's workers and release their
 * waiters; WaitIdle() then confirms that the manager has no work left. The manager is one per
 * process and outlives each test, so a test has to wait for its own tasks before its locals go
 * away.
 */
#include "host/threadmanager/IThreadManager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "executor/GeneralTaskHandler.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr const char *LIBRARY = "vendor.velmor.hardware.camera.qire.threadmanager.so";
// dlsym() matches the name letter for letter, so this spelling must stay the same as the library's
// export.
constexpr const char *SYMBOL = "GetThreadManger";
constexpr uint32_t IDLE_TIMEOUT_MS = 20000;

// Loads the library the way the executor does: bare file name, so the
// loader's search path decides.
class ThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves the library's undefined symbols at once, so a missing one fails here
        // and not in the middle of a test. Repeated calls return the same handle.
        m_library = dlopen(LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        auto get = reinterpret_cast<GetThreadMangerFunc>(dlsym(m_library, SYMBOL));
        ASSERT_NE(get, nullptr) << dlerror();
        m_manager = get();
        ASSERT_NE(m_manager, nullptr);
        ASSERT_EQ(get(), m_manager) << "one manager per process";
    }
    // The library stays loaded for the life of the process, as in the
    // executor; its workers end at exit.

    testsupport::LogCapture m_log;
    void *m_library = nullptr;
    IThreadManager *m_manager = nullptr;
};

bool IsThreadOfThisProcess(int tid)
{
    struct stat info {};
    // The directory /proc/self/task holds one entry per live thread of this process, so the lookup
    // fails for a thread that has ended or belongs elsewhere.
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &info) == 0;
}

TEST_F(ThreadManagerTest, ReportsTheIdsOfItsOwnWorkers)
{
    std::vector<int> tids = m_manager->GetThreadIds();
    ASSERT_FALSE(tids.empty());
    const int self = static_cast<int>(syscall(SYS_gettid));
    for (int tid : tids) {
        EXPECT_TRUE(IsThreadOfThisProcess(tid)) << tid;
        EXPECT_NE(tid, self);
    }
    std::vector<int> sorted = tids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "ids are distinct";
}

TEST_F(ThreadManagerTest, RunsSubmittedTasksOneAfterAnotherInOrderOnItsWorkers)
{
    constexpr int COUNT = 50;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<int> ranOn;
    std::atomic<int> active{0};
    std::atomic<int> overlaps{0};
    std::vector<std::shared_ptr<GeneralTaskHandler>> tasks;
    for (int i = 0; i < COUNT; ++i) {
        tasks.push_back(std::make_shared<GeneralTaskHandler>(
            [&, i] {
                // fetch_add() returns the old value: 0 when no other task is active, 1 or more
                // when tasks overlap.
                if (active.fetch_add(1) != 0) {
                    overlaps++;
                }
                {
                    // Keeps the vectors intact even if tasks do overlap, so that a broken order
                    // shows up as a failed check.
                    std::lock_guard<std::mutex> lock(mutex);
                    order.push_back(i);
                    ranOn.push_back(static_cast<int>(syscall(SYS_gettid)));
                }
                active.fetch_sub(1);
            },
            i == 0 ? "first" : ""));
        ASSERT_EQ(m_manager->SubmitTask(tasks.back()), 0);
    }
    // The tasks hold references to the locals above, so they must finish before the test returns.
    for (auto &task : tasks) {
        task->Wait();
    }
    EXPECT_EQ(m_manager->WaitIdle(IDLE_TIMEOUT_MS), 0);
    std::vector<int> expected;
    for (int i = 0; i < COUNT; ++i) {
        expected.push_back(i);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(overlaps.load(), 0);
    std::vector<int> workers = m_manager->GetThreadIds();
    for (int tid : ranOn) {
        EXPECT_NE(std::find(workers.begin(), workers.end(), tid), workers.end()) << tid;
    }
    EXPECT_EQ(m_log.Count(platform::LOG_DEBUG, "start task:first"), 1u);
}

TEST_F(ThreadManagerTest, RefusesANullTask)
{
    EXPECT_EQ(m_manager->SubmitTask(nullptr), -1);
}

TEST_F(ThreadManagerTest, TaskWithoutFunctionWarnsAndStillReleasesItsWaiter)
{
    auto empty = std::make_shared<GeneralTaskHandler>(nullptr, "none");
    ASSERT_EQ(m_manager->SubmitTask(empty), 0);
    empty->Wait();
    ASSERT_EQ(m_manager->WaitIdle(IDLE_TIMEOUT_MS), 0);
    size_t warnings = 0;
    for (const std::string &message : m_log.Messages(platform::LOG_WARN)) {
        // The text between the brackets is left open, so the start and the rest are matched
        // separately; rfind() with position 0 tests for a prefix.
        if (message.rfind("HandleTask[", 0) == 0 && message.find("] cb is null") != std::string::npos) {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 1u);
}

}  // namespace
