/*
 * Drives PerfCtrl and checks its three outputs: text in cgroup and cpuset nodes, CPU masks of live
 * threads, and requests sent to the server. Node tests read back file content, file modes and the
 * captured log. Thread tests pin either a ParkedThread listed by a fake thread manager or the
 * thread of a real MsgQueue, then ask the kernel for the resulting mask. PerfCtrl and the server
 * control are process-wide, so the fixture detaches the former from threads and resets the latter
 * around each test.
 */
#include "image_enhance/PerfCtrl.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/GeneralMsgHandler.h"
#include "host/MsgQueue.h"
#include "host/ips-server/IpsServerControl.h"
#include "host/threadmanager/IThreadManager.h"
#include "platform/Mutex.h"
#include "tests/support/DeviceTest.h"

namespace {

using ImageEnhance::IpsOp;
using ImageEnhance::IpsServerControl;
using ImageEnhance::PerfCtrl;
using platform::LOG_ERROR;
using platform::LOG_WARN;

// An upper bound on a wait, not a delay: a passing test goes on as soon as it is notified.
constexpr auto GENEROUS = std::chrono::seconds(30);
// Device paths, as they appear in the log lines. Direct libc calls such as stat() and remove()
// must map them through Path() first.
const std::string CPUCTL = "/dev/cpuctl/camera";
const std::string CPUSET = "/dev/cpuset/camera";

int Tid()
{
    // The kernel's thread id, which sched_getaffinity() takes; a pthread handle would not do.
    return static_cast<int>(syscall(SYS_gettid));
}

// CPUs the calling thread may run on.
std::vector<int> AllowedCpus(int tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // A tid of 0 means the calling thread. On failure the list stays empty, which matches none of
    // the masks expected below.
    if (sched_getaffinity(tid, sizeof(set), &set) != 0) {
        return cpus;
    }
    // Counting upwards gives a sorted list, so a test can compare it with a plain vector.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// Pinning to a CPU the process may not use fails, so tests ask here first and skip. The mask
// looked at is that of the test's own thread, which threads it starts inherit.
bool CpuAllowed(int cpu)
{
    for (int allowed : AllowedCpus(0)) {
        if (allowed == cpu) {
            return true;
        }
    }
    return false;
}

// Searches messages of every level, unlike the Has() and Count() calls here, which name one. The
// order of Messages() is kept, so callers can check the sequence of lines.
std::vector<std::string> MessagesContaining(const testsupport::LogCapture &log, const std::string &text)
{
    std::vector<std::string> found;
    for (const auto &message : log.Messages()) {
        if (message.find(text) != std::string::npos) {
            found.push_back(message);
        }
    }
    return found;
}

// Thread-manager double whose "workers" are threads the test owns.
class FakeThreadManager : public IThreadManager {
public:
    explicit FakeThreadManager(std::vector<int> tids) : m_tids(std::move(tids)) {}
    // Takes no work: these tests use the manager only as a list of thread ids.
    int32_t SubmitTask(std::shared_ptr<TaskHandlerBase>) override { return -1; }
    int32_t WaitIdle(uint32_t) override { return 0; }
    std::vector<int> GetThreadIds() override { return m_tids; }

private:
    std::vector<int> m_tids;
};

// A thread that idles until the test lets it go, so its affinity can be read.
class ParkedThread {
public:
    // The thread publishes its id under the mutex and then sleeps. A live thread's id is never 0,
    // so m_tid also serves as the "has started" flag for WaitTid().
    ParkedThread()
        : m_thread([this]() {
              platform::MutexLock lock(m_mutex);
              m_tid = Tid();
              m_cond.NotifyAll();
              // The flag is tested before the first wait, so a release that comes early is not
              // missed, and again after each wake-up, so a spurious one does not end the thread.
              while (!m_release) {
                  m_cond.Wait(lock);
              }
          })
    {
    }
    ~ParkedThread()
    {
        {
            platform::MutexLock lock(m_mutex);
            m_release = true;
            m_cond.NotifyAll();
        }
        // Joined only after the lock is given up: the thread has to take the mutex again to leave
        // Wait(), so joining with it held would deadlock.
        m_thread.join();
    }
    int WaitTid()
    {
        platform::MutexLock lock(m_mutex);
        while (m_tid == 0) {
            m_cond.Wait(lock);
        }
        return m_tid;
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    int m_tid GUARDED_BY(m_mutex) = 0;
    bool m_release GUARDED_BY(m_mutex) = false;
    // Must stay the last member. Members are initialised in declaration order, and the thread uses
    // the mutex, the condition and both values above as soon as it starts.
    std::thread m_thread;
};

class PerfCtrlTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        IpsServerControl::Reset();
        IpsServerControl::SetRecording(true);
        // Drops a queue or manager left by an earlier test, so each test starts with no worker to
        // pin.
        PerfCtrl::GetInstance().SetThreadInfo(false, nullptr, nullptr);
        // With an empty umask the mode of a created file is exactly the one the code asked for.
        // The old mask is kept because umask is shared by the whole process.
        m_savedMask = umask(0);
    }
    void TearDown() override
    {
        umask(m_savedMask);
        // Also runs when an assertion ended the test early, and lets go of a manager that lived on
        // the test's stack.
        PerfCtrl::GetInstance().SetThreadInfo(false, nullptr, nullptr);
        IpsServerControl::Reset();
        DeviceTest::TearDown();
    }

    // A directory that cannot be opened counts as empty, so a test must create it first for the
    // answer to mean anything.
    bool DirIsEmpty(const std::string &devicePath) const
    {
        DIR *dir = opendir(Path(devicePath).c_str());
        if (dir == nullptr) {
            return true;
        }
        bool empty = true;
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                empty = false;
            }
        }
        closedir(dir);
        return empty;
    }

    // Permission bits only, without the file type. A missing file gives 0, which the process list
    // test uses as proof that nothing was created.
    mode_t FileMode(const std::string &devicePath) const
    {
        struct stat info {};
        return stat(Path(devicePath).c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }

    mode_t m_savedMask = 0;
};

TEST_F(PerfCtrlTest, CpuPriorityWritesTheLevelRowInKeyOrderIntoOwnerOnlyFiles)
{
    MakeDir(CPUCTL);
    PerfCtrl::GetInstance().SetCpuPriority(1);

    EXPECT_EQ(ReadFile(CPUCTL + "/cpu.latency.nice"), "-10");
    EXPECT_EQ(ReadFile(CPUCTL + "/cpu.shares"), "3072");
    EXPECT_EQ(ReadFile(CPUCTL + "/cpu.uclamp.min"), "60");
    // Created files are not world-writable, even with an empty umask.
    for (const char *node : {"/cpu.latency.nice", "/cpu.shares", "/cpu.uclamp.min"}) {
        // Since the umask is 0, a create mode of 0666 would show up here unchanged.
        EXPECT_EQ(FileMode(CPUCTL + node), 0644u) << node;
    }

    // The files cannot tell which was written first, so the order is taken from the read-back
    // lines: latency, shares, uclamp, which is also alphabetical.
    std::vector<std::string> reads = MessagesContaining(m_log, "success to read ");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_NE(reads[0].find("success to read /cpu.latency.nice buffer:-10"), std::string::npos) << reads[0];
    EXPECT_NE(reads[1].find("success to read /cpu.shares buffer:3072"), std::string::npos) << reads[1];
    EXPECT_NE(reads[2].find("success to read /cpu.uclamp.min buffer:60"), std::string::npos) << reads[2];
}

TEST_F(PerfCtrlTest, CpuPriorityGoesOnWithTheNextFileWhenOneCannotBeOpened)
{
    // No controller directory: every open fails, each with its own line.
    PerfCtrl::GetInstance().SetCpuPriority(4);
    for (const char *node : {"/cpu.latency.nice", "/cpu.shares", "/cpu.uclamp.min"}) {
        std::string line = std::string("[4] fail to open cgroup ProcPath:") + CPUCTL + node + ", fd=-1, errno=2";
        // One line for each of the three nodes shows that the first failure does not end the loop.
        // errno 2 is ENOENT.
        EXPECT_EQ(m_log.Count(LOG_ERROR, line), 1u) << line;
    }
}

TEST_F(PerfCtrlTest, LevelsOutsideTheTablesTouchNoFile)
{
    // Both directories exist, so a node opened for creation would leave a file behind and the
    // emptiness checks below would fail.
    MakeDir(CPUCTL);
    MakeDir(CPUSET);
    // 5 is one above and 0 one below the levels 1 to 4 that the other tests use.
    PerfCtrl::GetInstance().SetCpuPriority(5);
    PerfCtrl::GetInstance().SetCpuAffinity(0);

    EXPECT_TRUE(m_log.Has(LOG_ERROR, "fail to find level level:5"));
    EXPECT_EQ(MessagesContaining(m_log, "Affinity level is not found, level=0").size(), 1u);
    EXPECT_TRUE(DirIsEmpty(CPUCTL));
    EXPECT_TRUE(DirIsEmpty(CPUSET));
}

TEST_F(PerfCtrlTest, CpuAffinityWritesTheLevelsCpuList)
{
    // Levels 1 and 2 share a list, level 3 gives up CPU 7, and level 4 keeps only CPUs 0 to 3.
    const struct {
        int level;
        const char *cpus;
    } cases[] = {{1, "0-7"}, {2, "0-7"}, {3, "0-6"}, {4, "0-3"}};
    MakeDir(CPUSET);
    for (const auto &c : cases) {
        // Fresh file per level: the kernel file replaces its list on write.
        std::remove(Path(CPUSET + "/cpus").c_str());
        PerfCtrl::GetInstance().SetCpuAffinity(c.level);
        EXPECT_EQ(ReadFile(CPUSET + "/cpus"), c.cpus) << c.level;
    }
    EXPECT_EQ(FileMode(CPUSET + "/cpus"), 0644u);
    EXPECT_EQ(MessagesContaining(m_log, "success to read /dev/cpuset/camera/cpus buffer:0-3").size(), 1u);
}

TEST_F(PerfCtrlTest, CpuAffinityStopsWhenTheCpusetCannotBeOpened)
{
    PerfCtrl::GetInstance().SetCpuAffinity(4);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "fail to open cgroup ProcPath:/dev/cpuset/camera/cpus, fd=-1, errno=2"));
    // A failed open must end the call: no read-back is tried, so no second error follows.
    EXPECT_TRUE(MessagesContaining(m_log, "fail to read cpuSet").empty());
}

TEST_F(PerfCtrlTest, PidGoesIntoAnExistingProcessListOnly)
{
    const std::string procs = CPUCTL + "/cgroup.procs";
    PerfCtrl::GetInstance().SetPidToCGroup(procs);
    EXPECT_EQ(MessagesContaining(m_log, "fail to open cgroup ProcPath:" + procs).size(), 1u);
    // FileMode() gives 0 for a missing file, so the first call left nothing behind.
    EXPECT_EQ(FileMode(procs), 0u) << "the process list is never created";

    WriteFile(procs, "");
    PerfCtrl::GetInstance().SetPidToCGroup(procs);
    pid_t pid = getpid();
    // The branch depends on the pid the system gave: 4321 must appear in the file as text, while
    // 70000 must leave it empty.
    if (pid >= 1 && pid <= 65534) {
        EXPECT_EQ(ReadFile(procs), std::to_string(pid));
    } else {
        EXPECT_EQ(ReadFile(procs), "");
    }
}

TEST_F(PerfCtrlTest, ThreadAffinityWithoutAWorkerLogsTheFailure)
{
    // SetUp() left neither queue nor manager, so a known mode finds nothing to pin.
    PerfCtrl::GetInstance().SetThreadAffinity(2);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "SetThreadAffinity failed"));

    PerfCtrl::GetInstance().SetThreadAffinity(4);
    EXPECT_EQ(MessagesContaining(m_log, "Boost mode is not found, mode=4").size(), 1u);
    // Still one: the unknown mode 4 ends with its own line before any worker is looked for.
    EXPECT_EQ(m_log.Count(LOG_ERROR, "SetThreadAffinity failed"), 1u);
}

TEST_F(PerfCtrlTest, ThreadAffinityPinsEveryWorkerOfTheThreadManager)
{
    if (!CpuAllowed(4)) {
        GTEST_SKIP() << "CPU 4 is not available to this process";
    }
    ParkedThread worker;
    const int tid = worker.WaitTid();
    // Far above the largest thread id Linux hands out, so setting its affinity is sure to fail.
    const int missing = 0x7ffffff0;  // no such thread
    FakeThreadManager manager({tid, missing});
    PerfCtrl::GetInstance().SetThreadInfo(true, nullptr, &manager);

    PerfCtrl::GetInstance().SetThreadAffinity(2);

    // The worker is still parked, so its mask can be read from here. Mode 2 must leave CPU 4 alone
    // in it.
    EXPECT_EQ(AllowedCpus(tid), std::vector<int>({4}));
    EXPECT_TRUE(m_log.Has(LOG_WARN, "success to set CPU affinity, tid=" + std::to_string(tid)));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "could not set CPU affinity, tid=" + std::to_string(missing)));
}

TEST_F(PerfCtrlTest, ThreadAffinityPinsTheQueueThread)
{
    if (!CpuAllowed(0)) {
        GTEST_SKIP() << "CPU 0 is not available to this process";
    }
    // Declared before the queue, which must stop before they go away.
    platform::Mutex mutex;
    platform::CondVar cond;
    bool probed = false;
    std::vector<int> cpus;
    auto queue = std::make_shared<Ips::MsgQueue>();
    ASSERT_EQ(queue->Start("perf", 0), 0);
    PerfCtrl::GetInstance().SetThreadInfo(false, queue, nullptr);

    PerfCtrl::GetInstance().SetThreadAffinity(3);

    // A task queued after the pinning one runs after it on the same thread.
    auto probe = std::make_shared<Ips::GeneralMsgHandler>(
        [&]() {
            // Runs on the queue's thread, so 0 means that thread and not the test's.
            std::vector<int> allowed = AllowedCpus(0);
            platform::MutexLock lock(mutex);
            cpus = allowed;
            probed = true;
            cond.NotifyAll();
        },
        std::string());
    ASSERT_EQ(queue->QueueMsg(probe, 0, 0), 0);
    {
        platform::MutexLock lock(mutex);
        auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        // Loops over spurious wake-ups and ends on the flag or at the deadline; the assertion
        // below tells the two apart.
        while (!probed && cond.WaitUntil(lock, deadline)) {
        }
        ASSERT_TRUE(probed);
        EXPECT_EQ(cpus, std::vector<int>({0}));
    }
    // PerfCtrl lets go of the queue before it is stopped.
    PerfCtrl::GetInstance().SetThreadInfo(false, nullptr, nullptr);
    queue->Stop();
    // A failed pinning would only be logged, so the log is checked as well as the mask.
    EXPECT_FALSE(m_log.Has(LOG_ERROR, "warning: could not set CPU affinity"));
}

TEST_F(PerfCtrlTest, SuppressionAndExecutionModeReachTheServer)
{
    PerfCtrl::GetInstance().Suppress(3);
    PerfCtrl::GetInstance().SetExecutionMode(2);
    auto requests = IpsServerControl::PerfRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Type 0 carries a suppression level and type 1 an execution mode, in the order of the calls.
    EXPECT_EQ(requests[0].type, 0u);
    EXPECT_EQ(requests[0].value, 3u);
    EXPECT_EQ(requests[1].type, 1u);
    EXPECT_EQ(requests[1].value, 2u);

    // The failure stays in force for both calls that follow.
    IpsServerControl::FailOperation(IpsOp::SEND_PERF_REQUEST);
    PerfCtrl::GetInstance().Suppress(4);
    PerfCtrl::GetInstance().SetExecutionMode(1);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "fail to Suppress level:4"));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "fail to SetExecutionMode mode:1"));
    // Still the two from before: a failed request is not recorded.
    EXPECT_EQ(IpsServerControl::PerfRequests().size(), 2u);
}

}  // namespace
