/*
 * Checks how a FileManager turns a running byte count and the free space of a file system into a
 * status of 0, 1 or 2, and when it reports that status to a callback. The fixture answers file
 * system queries from atomic members, so a test sets those members and then calls
 * CheckUsedFlashStatus to see the effect. The partition size is taken when a manager is
 * constructed and the free space at each check, so the order of setting members, constructing and
 * checking matters. The later tests cover the static helpers that list, measure and clear
 * directories, and the sync that rebuilds the byte count from disk.
 */
#include "request/FileManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/FileOperate.h"
#include "platform/FileSystemStats.h"
#include "platform/Parameter.h"
#include "stage/StagePaths.h"
#include "tests/support/DeviceTest.h"

namespace {

using platform::LOG_ERROR;
using platform::LOG_INFO;
using platform::LOG_WARN;

constexpr uint64_t GIB = 1ULL << 30;
// Reaching a limit is enough for status 1: the cases below expect it at exactly 10 * GIB =
// 10737418240 bytes and status 0 one byte lower.
constexpr uint64_t CAP_LIMIT = 10 * GIB;
constexpr uint64_t VID_LIMIT = 5 * GIB;
// Together with BLOCK_COUNT this describes a partition of 4096 * 1000 = 4096000 bytes, the number
// expected in the constructor's log line.
constexpr uint64_t BLOCK_SIZE = 4096;
constexpr uint64_t BLOCK_COUNT = 1000;

// Records every status report.
class StatusRecorder {
public:
    FileManager::FlashStatusCallback Callback()
    {
        // The lambda keeps a bare pointer to this recorder, so the recorder must outlive the last
        // report sent through it. The lock is needed because reports can arrive from another
        // thread.
        return [this](QIRReqType type, uint32_t status) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(type, status);
        };
    }
    // Returns a copy made under the lock, so a caller can walk the result while further reports
    // arrive.
    std::vector<std::pair<QIRReqType, uint32_t>> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<QIRReqType, uint32_t>> m_reports;
};

// Half of the blocks are free by default, far above the low-space threshold, so in a test that
// leaves the members alone the byte count decides the status.
class FileManagerTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Runs after the base set-up, so the debug size is read from the parameters as that leaves
        // them. Tests that change the parameter repeat this call before they construct a manager.
        ReloadDebugMaxSize();
        Faults().SetFileSystemStats(
            [this](const std::string &path, platform::FileSystemStats &stats) {
                // The path arrives already resolved, hence the comparison with Path("/data") and
                // not with the bare string. A query for another path adds 0.
                m_queriedPaths.fetch_add(path == Path("/data") ? 1 : 0);
                if (m_statfsFails.load()) {
                    // Plays a failed statfs call and leaves stats untouched.
                    return -1;
                }
                stats.blockSize = BLOCK_SIZE;
                stats.blockCount = BLOCK_COUNT;
                stats.blocksAvailable = m_blocksAvailable.load();
                return 0;
            });
    }

    void TearDown() override
    {
        DeviceTest::TearDown();
    }

    // The status the manager holds now, read through an explicit report.
    static uint32_t CurrentStatus(FileManager &manager)
    {
        // No status used here has this value, so it would show that the trigger delivered nothing.
        uint32_t seen = UINT32_MAX;
        // Replaces the callback the test had registered, so look at recorded reports first. The
        // lambda refers to a local of this function: after the return, nothing may cause another
        // report until a new callback is registered. A check with an unchanged outcome is fine,
        // since it reports nothing.
        manager.RegisterFlashStatusCallBack([&seen](QIRReqType, uint32_t status) { seen = status; });
        manager.TriggerFlashStatusCallBack();
        return seen;
    }

    // Counts direct entries only, without going into subdirectories. A directory that can't be
    // opened counts as 0 entries, because the error code ends the loop before its first round.
    static bool OnDiskCount(const std::string &dir, size_t expected, const std::string &root)
    {
        size_t count = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(root + dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++count;
        }
        return count == expected;
    }

    // These members are atomic because some tests run checks on a second thread, where the
    // statistics lambda reads them.
    std::atomic<uint64_t> m_blocksAvailable{BLOCK_COUNT / 2};
    std::atomic<bool> m_statfsFails{false};
    std::atomic<int> m_queriedPaths{0};
};

TEST_F(FileManagerTest, ConstructorMeasuresThePartitionOfData)
{
    FileManager manager(QIRReqType::CAP);
    EXPECT_GE(m_queriedPaths.load(), 1);
    EXPECT_TRUE(m_log.InOrder({"totalSize = 4096000.", "DEBUG_MAX_SIZE=0"}));
}

struct LimitCase {
    QIRReqType type;
    const char *param;  // nullptr: parameter unset
    uint64_t count;
    uint32_t status;
};

// A numeric debug size is taken in GiB and replaces the limit of both types: with "2", a count of
// 2147483648 gives status 1 and 2147483647 gives 0. For "lots" two rows are needed, one to show
// that 2 GiB is still accepted and one to show that the normal limit is still in force.
TEST_F(FileManagerTest, StatusOneFromTheByteLimitOfTheTypeOrTheDebugSize)
{
    const LimitCase cases[] = {
        {QIRReqType::CAP, nullptr, CAP_LIMIT, 1}, {QIRReqType::CAP, nullptr, CAP_LIMIT - 1, 0},
        {QIRReqType::VID, nullptr, VID_LIMIT, 1}, {QIRReqType::VID, nullptr, VID_LIMIT - 1, 0},
        {QIRReqType::CAP, "2", 2 * GIB, 1},       {QIRReqType::CAP, "2", 2 * GIB - 1, 0},
        {QIRReqType::VID, "2", 2 * GIB, 1},       {QIRReqType::VID, "2", 2 * GIB - 1, 0},
        {QIRReqType::CAP, "lots", 2 * GIB, 0},  // not a number: the table's limit holds
        {QIRReqType::CAP, "lots", CAP_LIMIT, 1},  {QIRReqType::CAP, "", CAP_LIMIT - 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << static_cast<uint32_t>(c.type) << " param "
                                          << (c.param ? c.param : "(unset)") << " count " << c.count);
        if (c.param == nullptr) {
            platform::Parameters::Erase(DEBUG_MAX_SIZE_KEY);
        } else {
            platform::Parameters::Set(DEBUG_MAX_SIZE_KEY, c.param);
        }
        // The reload has to follow the parameter change and precede the new manager. A fresh
        // manager for each row makes every row start from status 0.
        ReloadDebugMaxSize();
        FileManager manager(c.type);
        StatusRecorder recorder;
        manager.RegisterFlashStatusCallBack(recorder.Callback());
        manager.AddSavedRequestTotalSize(c.count);
        // Cleared after the add, so the size line found below must come from the check itself.
        m_log.Clear();
        manager.CheckUsedFlashStatus();

        EXPECT_TRUE(m_log.Has(LOG_INFO, "CheckUsedFlashStatus totalsize = " + std::to_string(c.count) + "."));
        if (c.status == 0) {
            EXPECT_TRUE(recorder.Reports().empty());  // no change from the initial normal status
        } else {
            ASSERT_EQ(recorder.Reports().size(), 1u);
            EXPECT_EQ(recorder.Reports()[0].first, c.type);
            EXPECT_EQ(recorder.Reports()[0].second, c.status);
        }
        // Comes last because it replaces the recorder's callback.
        EXPECT_EQ(CurrentStatus(manager), c.status);
    }
}

TEST_F(FileManagerTest, DebugSizeIsLoggedAtConstruction)
{
    platform::Parameters::Set(DEBUG_MAX_SIZE_KEY, "2");
    ReloadDebugMaxSize();
    FileManager manager(QIRReqType::CAP);
    // The parameter counts in GiB but the log line in bytes, so "2" appears as 2147483648.
    EXPECT_TRUE(m_log.Has(LOG_INFO, "DEBUG_MAX_SIZE=" + std::to_string(2 * GIB)));
}

struct SpaceCase {
    const char *name;
    uint64_t available;  // blocks
    uint64_t count;
    uint32_t status;
};

// Low space takes precedence over the byte limit. With 90 blocks, 368640 bytes are free, below the
// threshold of 409600, so the status is 2 even when the count is at CAP_LIMIT. With 100 blocks the
// two values are equal, which is not low, and the count decides between 0 and 1.
TEST_F(FileManagerTest, StatusTwoOnlyWhenFreeSpaceIsStrictlyBelowTheRatio)
{
    // At 100 of 1000 blocks the free space equals the threshold exactly,
    // also in single precision.
    ASSERT_EQ(0.1f * static_cast<float>(BLOCK_SIZE * BLOCK_COUNT), static_cast<float>(BLOCK_SIZE * 100));
    const SpaceCase cases[] = {
        {"9 percent", 90, 0, 2},
        {"9 percent over the byte limit", 90, CAP_LIMIT, 2},
        {"one block below the threshold", 99, 0, 2},
        {"exactly at the threshold", 100, 0, 0},
        {"exactly at the threshold over the byte limit", 100, CAP_LIMIT, 1},
        {"11 percent", 110, 0, 0},
        {"11 percent over the byte limit", 110, CAP_LIMIT, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_blocksAvailable = c.available;
        FileManager manager(QIRReqType::CAP);
        manager.AddSavedRequestTotalSize(c.count);
        m_log.Clear();
        manager.CheckUsedFlashStatus();
        EXPECT_TRUE(m_log.Has(LOG_INFO, "GetFreeSpace totalsize = " + std::to_string(c.available * BLOCK_SIZE) + "."));
        EXPECT_EQ(CurrentStatus(manager), c.status);
    }
}

TEST_F(FileManagerTest, StatfsFailures)
{
    {
        SCOPED_TRACE("failing at construction: the partition size is unknown, space is never low");
        m_statfsFails = true;
        FileManager manager(QIRReqType::CAP);
        EXPECT_EQ(m_log.Count(LOG_INFO, "totalSize = 4096000."), 0u);
        EXPECT_TRUE(m_log.Has(LOG_INFO, "DEBUG_MAX_SIZE=0"));
        // Free space reads as 0 here, but an unknown partition size gives a threshold of 0 as
        // well, and 0 is not strictly below 0.
        manager.CheckUsedFlashStatus();
        EXPECT_TRUE(m_log.Has(LOG_INFO, "GetFreeSpace totalsize = 0."));
        EXPECT_EQ(CurrentStatus(manager), 0u);
        m_statfsFails = false;
        // One free block of 1000 would be low if the partition were measured again. Status 0 shows
        // that the manager keeps what it learned at construction, even after statfs recovers.
        m_blocksAvailable = 1;
        manager.CheckUsedFlashStatus();
        EXPECT_EQ(CurrentStatus(manager), 0u);
    }
    {
        SCOPED_TRACE("failing during a check: no free space counts");
        m_statfsFails = false;
        // All blocks are free, so only the failed query can lead to status 2: it counts as 0
        // bytes, below the threshold of 409600.
        m_blocksAvailable = BLOCK_COUNT;
        FileManager manager(QIRReqType::CAP);
        m_statfsFails = true;
        manager.CheckUsedFlashStatus();
        EXPECT_EQ(CurrentStatus(manager), 2u);
    }
    {
        SCOPED_TRACE("GetFreeSpace");
        m_statfsFails = true;
        EXPECT_EQ(FileManager::GetFreeSpace("/data"), 0u);
        m_statfsFails = false;
        m_blocksAvailable = 7;
        EXPECT_EQ(FileManager::GetFreeSpace("/data"), 7 * BLOCK_SIZE);
    }
}

TEST_F(FileManagerTest, RealStatfsMeasuresTheResolvedPath)
{
    // Null switches the fake statistics off, so the real statfs answers and the directory has to
    // exist on the host.
    Faults().SetFileSystemStats(nullptr);
    MakeDir("/data");
    EXPECT_GT(FileManager::GetFreeSpace("/data"), 0u);
    m_log.Clear();
    EXPECT_EQ(FileManager::GetFreeSpace("/data/vendor/camera/missing"), 0u);
    // The log names the device path, not the resolved host path. Errno 2 is ENOENT.
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "statfs /data/vendor/camera/missing failed, errno 2"));
}

// Each pair of checks yields one report. The count at the limit gives 1, one byte less gives 0,
// and then 10 free blocks, or 40960 bytes, give 2.
TEST_F(FileManagerTest, RepeatedOutcomeIsReportedOnce)
{
    FileManager manager(QIRReqType::CAP);
    StatusRecorder recorder;
    manager.RegisterFlashStatusCallBack(recorder.Callback());
    manager.AddSavedRequestTotalSize(CAP_LIMIT);
    manager.CheckUsedFlashStatus();
    manager.CheckUsedFlashStatus();
    manager.DecreaseSavedRequestTotalSize(1);
    manager.CheckUsedFlashStatus();
    manager.CheckUsedFlashStatus();
    m_blocksAvailable = 10;
    manager.CheckUsedFlashStatus();
    manager.CheckUsedFlashStatus();

    std::vector<std::pair<QIRReqType, uint32_t>> expected = {
        {QIRReqType::CAP, 1}, {QIRReqType::CAP, 0}, {QIRReqType::CAP, 2}};
    EXPECT_EQ(recorder.Reports(), expected);
    // Three entries for six checks: an unchanged outcome does not even reach the trigger.
    EXPECT_EQ(m_log.Count(LOG_INFO, "enter TriggerFlashStatusCallBack."), 3u);
}

// The callback runs inside CheckUsedFlashStatus and calls back into the manager, so the manager
// must not hold a lock that those methods need while it calls out.
TEST_F(FileManagerTest, CallbackMayCallBackIntoTheManager)
{
    FileManager manager(QIRReqType::CAP);
    std::vector<uint64_t> seenCounts;
    StatusRecorder replacement;
    manager.RegisterFlashStatusCallBack([&](QIRReqType, uint32_t) {
        seenCounts.push_back(manager.GetSavedRequestTotalSize());
        manager.AddSavedRequestTotalSize(1);
        manager.CheckUsedFlashStatus();  // same outcome: no further report
        // Replacing the callback that is running is safe; the next report
        // goes to the replacement.
        manager.RegisterFlashStatusCallBack(replacement.Callback());
        // Must reach the replacement. If the running callback were called again, it would recurse
        // and seenCounts would hold more than one entry.
        manager.TriggerFlashStatusCallBack();
    });
    manager.AddSavedRequestTotalSize(CAP_LIMIT);

    auto done = std::async(std::launch::async, [&manager] { manager.CheckUsedFlashStatus(); });
    // The destructor of a future from std::async waits for its thread, so leaving the test in the
    // normal way would hang too. quick_exit runs no destructors.
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A deadlock: leave the stuck thread behind rather than hang the run.
        std::quick_exit(1);
    }
    EXPECT_EQ(seenCounts, std::vector<uint64_t>{CAP_LIMIT});
    // One byte above the limit, since the callback ran once and added 1.
    EXPECT_EQ(manager.GetSavedRequestTotalSize(), CAP_LIMIT + 1);
    std::vector<std::pair<QIRReqType, uint32_t>> expected = {{QIRReqType::CAP, 1}};
    EXPECT_EQ(replacement.Reports(), expected);
}

TEST_F(FileManagerTest, TriggerWithoutCallbackLogsTheError)
{
    FileManager manager(QIRReqType::CAP);
    manager.TriggerFlashStatusCallBack();
    // The first line shows that the missing callback is noticed inside the trigger, not by its
    // caller.
    EXPECT_TRUE(m_log.InOrder({"enter TriggerFlashStatusCallBack.", "m_flashStatusCallback is null."}));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "m_flashStatusCallback is null."));
}

TEST_F(FileManagerTest, LateRegistrationWhileAnotherThreadReports)
{
    FileManager manager(QIRReqType::CAP);
    StatusRecorder first;
    StatusRecorder second;
    // Registered before the thread starts, so that even the first report has a receiver.
    manager.RegisterFlashStatusCallBack(first.Callback());
    constexpr int ROUNDS = 500;
    std::thread reporter([&manager] {
        for (int i = 0; i < ROUNDS; ++i) {
            // Even rounds bring the count to the limit, so the check gives 1; odd rounds add
            // nothing and the check gives 0. The decrease then returns the count to 0, in odd
            // rounds by clamping, so rounds don't build on each other.
            manager.AddSavedRequestTotalSize(i % 2 == 0 ? CAP_LIMIT : 0);
            manager.CheckUsedFlashStatus();
            manager.DecreaseSavedRequestTotalSize(CAP_LIMIT);
            manager.TriggerFlashStatusCallBack();
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        manager.RegisterFlashStatusCallBack(i % 2 == 0 ? second.Callback() : first.Callback());
    }
    // Both recorders are read only after the join, when no report can still be on its way.
    reporter.join();
    // Every report reached one of the two callbacks, each with a valid status.
    auto reports = first.Reports();
    auto more = second.Reports();
    reports.insert(reports.end(), more.begin(), more.end());
    // The explicit trigger reports once in each round whatever the check found, which gives at
    // least 500 reports.
    EXPECT_GE(reports.size(), static_cast<size_t>(ROUNDS));
    for (const auto &report : reports) {
        EXPECT_EQ(report.first, QIRReqType::CAP);
        // Half of the blocks stay free, so status 2 can't occur.
        EXPECT_LE(report.second, 1u);
    }
}

// Taking 100 from 40 would wrap round in an unsigned count, so the result stops at 0 and the error
// line shows the count from before. The regular decrease from 100 to 60 must not add a second
// error.
TEST_F(FileManagerTest, DecreaseBelowZeroClampsAndLogs)
{
    FileManager manager(QIRReqType::CAP);
    manager.AddSavedRequestTotalSize(40);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "after Add m_totalSizeOfSavedRequest = 40"));
    manager.DecreaseSavedRequestTotalSize(100);
    EXPECT_EQ(manager.GetSavedRequestTotalSize(), 0u);
    EXPECT_TRUE(m_log.Has(LOG_ERROR, "size=100, m_totalSizeOfSavedRequest=40"));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "after dec m_totalSizeOfSavedRequest = 0"));

    manager.AddSavedRequestTotalSize(100);
    manager.DecreaseSavedRequestTotalSize(40);
    EXPECT_EQ(manager.GetSavedRequestTotalSize(), 60u);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "after dec m_totalSizeOfSavedRequest = 60"));
    EXPECT_EQ(m_log.Messages(LOG_ERROR).size(), 1u);
}

TEST_F(FileManagerTest, GetFileNamesAppendsEveryEntry)
{
    const std::string dir = PP_EXTRA_PATH;
    WriteFile(dir + "1_2", "ab");
    MakeDir(dir + "sub");
    std::vector<std::string> names = {"kept"};
    FileManager::GetFileNames(dir, names);
    // Directory order is not fixed, so the new names are sorted. The sort skips the first element,
    // which has to stay in front to show that names are appended.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "1_2", "sub"}));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "GetFileNames path = " + dir));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "readdir dir = 1_2"));
    EXPECT_TRUE(m_log.Has(LOG_INFO, "readdir dir = sub"));

    m_log.Clear();
    FileManager::GetFileNames("/data/vendor/camera/none/", names);
    // A missing directory leaves the caller's list as it was.
    EXPECT_EQ(names.size(), 3u);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "path[/data/vendor/camera/none/] not existed."));
}

TEST_F(FileManagerTest, DirectorySize)
{
    const std::string empty = "/data/vendor/camera/empty/";
    const std::string missing = "/data/vendor/camera/missing/";
    MakeDir(empty);
    for (const std::string &dir : {empty, missing}) {
        m_log.Clear();
        EXPECT_EQ(FileManager::GetDirectorySize(dir), 0u) << dir;
        EXPECT_TRUE(m_log.Has(LOG_INFO, dir + " have no file!")) << dir;
    }
    // The log is cleared at the start of each round, so this line belongs to the missing
    // directory, which comes last.
    EXPECT_TRUE(m_log.Has(LOG_INFO, "path[" + missing + "] not existed."));

    WriteFile(PP_REQUEST_PATH + "5", "abc");
    WriteFile(PP_REQUEST_PATH + "6", "defgh");
    EXPECT_EQ(FileManager::GetDirectorySize(PP_REQUEST_PATH), 8u);
}

TEST_F(FileManagerTest, ClearDirectoryGoesOnPastAFailedRemoval)
{
    const std::string dir = PP_EXTRA_PATH;
    WriteFile(dir + "a", "1");
    WriteFile(dir + "b", "2");
    WriteFile(dir + "c", "3");
    // Which of the three files this hits depends on the directory order, so the checks below
    // accept any of them.
    Faults().FailNextRemovals(1);
    FileManager::ClearDirectory(dir);

    std::vector<std::string> errors = m_log.Messages(LOG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(errors[0].rfind("remove file failed! file = " + dir, 0), 0u) << errors[0];
    size_t removedLines = 0;
    for (const char *name : {"a", "b", "c"}) {
        removedLines += m_log.Count(LOG_INFO, "remove dir = " + dir + name);
    }
    // The file that could not be removed has its line too, so the line stands for an attempt and
    // not for a success.
    EXPECT_EQ(removedLines, 3u);
    EXPECT_TRUE(OnDiskCount(dir, 1, Root()));

    m_log.Clear();
    FileManager::ClearDirectory("/data/vendor/camera/missing/");
    EXPECT_TRUE(m_log.Has(LOG_WARN, "path[/data/vendor/camera/missing/] not existed."));
}

TEST_F(FileManagerTest, SyncMeasuresBothDirectoriesOfTheType)
{
    WriteFile(PP_REQUEST_PATH + "1", std::string(10, 'r'));
    WriteFile(PP_EXTRA_PATH + "1_1", std::string(20, 'e'));
    WriteFile(PP_EXTRA_PATH + "1_2", std::string(30, 'e'));
    WriteFile(IPP_REQUEST_PATH + "2", std::string(7, 'v'));

    FileManager cap(QIRReqType::CAP);
    // The sync must replace this count, not add to it: the result is 10 + 20 + 30 = 60, without
    // the 999 and without the 7 bytes of the other type.
    cap.AddSavedRequestTotalSize(999);
    cap.SyncSavedRequestTotalSize();
    EXPECT_EQ(cap.GetSavedRequestTotalSize(), 60u);
    EXPECT_TRUE(m_log.Has(LOG_INFO, "SyncTotalSizeSavedRequestInfo totalsize = 60."));

    FileManager vid(QIRReqType::VID);
    vid.SyncSavedRequestTotalSize();
    EXPECT_EQ(vid.GetSavedRequestTotalSize(), 7u);
    EXPECT_TRUE(m_log.Has(LOG_INFO, IPP_EXTRA_PATH + " have no file!"));
}

}  // namespace
