// Drives libimage_enhance.so as the camera host and the deferred-processing
// client do: loaded with dlopen, reached only through its exported symbols
// and virtual calls, with the interface declared here from the host's side.
// Every case runs in a child process of its own with a device root of its
// own, so the library's singletons are fresh whatever ran before.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StageFiles.h"

// ---------------------------------------------------------------------------
// The interface as the host compiles it.

enum class QIRReqType : uint32_t {
    CAP = 1,
    VID = 2,
};

enum ImageEnhanceExecutionMode : int32_t {};

class IImageEnhanceDpsCallback {
public:
    virtual ~IImageEnhanceDpsCallback() = default;
    virtual void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) = 0;
    virtual void OnStatusChanged(uint32_t status) = 0;
    virtual void OnError(const std::string &imageId, int32_t code) = 0;
};

class IImageEnhanceIpsListener {
public:
    virtual ~IImageEnhanceIpsListener() = default;
    virtual void OnFlashStateChanged(QIRReqType type, uint32_t status) = 0;
    virtual void OnDeferProcSvrChanged(uint32_t status) = 0;
};

class ImageEnhanceDps {
public:
    virtual ~ImageEnhanceDps() = default;
    virtual void RegisterCallback(std::shared_ptr<IImageEnhanceDpsCallback> callback) = 0;
    virtual void SetDpsAlive(bool alive) = 0;
    virtual void GetPendingImages(std::vector<std::string> &images) = 0;
    virtual void ProcessImage(const std::string &imageId) = 0;
    virtual void RemoveImage(const std::string &imageId) = 0;
    virtual void Interrupt() = 0;
    virtual void Reset() = 0;
    virtual void SetExecutionMode(ImageEnhanceExecutionMode mode) = 0;
};

class ImageEnhanceIps {
public:
    virtual ~ImageEnhanceIps() = default;
    virtual void Init() = 0;
    virtual void RegisterListener(std::shared_ptr<IImageEnhanceIpsListener> listener) = 0;
    virtual void NotifyRequestDone(uint64_t requestId) = 0;
    virtual void RemoveImage(uint64_t requestId) = 0;
    virtual void SetIpsBusyFlag(bool busy) = 0;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto GENEROUS = std::chrono::seconds(10);

const std::string REQUEST_DIR = "/data/vendor/camera/ppdatas/request/";
const std::string EXTRA_DIR = "/data/vendor/camera/ppdatas/extra/";
const std::string THERMAL_NODE = "/sys/bus/platform/drivers/velmor,camcfgdev/guard_thermal";
const std::string PARAMETER_FILE = "/vendor/etc/param/image_enhance.para";
constexpr uint32_t DB_INFO = 1;

// Failures of a case, collected in the child and handed to the parent.
class Checks {
public:
    void Add(const char *file, int line, const std::string &text)
    {
        m_failures += std::string(file) + ":" + std::to_string(line) + ": " + text + "\n";
    }
    const std::string &Failures() const { return m_failures; }

private:
    std::string m_failures;
};

#define HOST_CHECK(checks, cond)                     \
    do {                                             \
        if (!(cond)) {                               \
            (checks).Add(__FILE__, __LINE__, #cond); \
        }                                            \
    } while (0)

// What the client and the host heard, in order, with waits.
class Journal {
public:
    void Add(const std::string &entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_cond.notify_all();
    }
    bool WaitFor(const std::string &entry)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_until(lock, Clock::now() + GENEROUS, [&] {
            for (const std::string &each : m_entries) {
                if (each == entry) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_entries;
};

class Client : public IImageEnhanceDpsCallback {
public:
    void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) override
    {
        journal.Add("done " + imageId + " " + std::to_string(result) + " " + std::to_string(degraded));
    }
    void OnStatusChanged(uint32_t status) override { journal.Add("status " + std::to_string(status)); }
    void OnError(const std::string &imageId, int32_t code) override
    {
        journal.Add("error " + imageId + " " + std::to_string(code));
    }
    Journal journal;
};

class Listener : public IImageEnhanceIpsListener {
public:
    void OnFlashStateChanged(QIRReqType type, uint32_t status) override
    {
        journal.Add("flash " + std::to_string(static_cast<uint32_t>(type)) + " " + std::to_string(status));
    }
    void OnDeferProcSvrChanged(uint32_t status) override { journal.Add("dps " + std::to_string(status)); }
    Journal journal;
};

// One loaded library in one child process.
class Host {
public:
    explicit Host(const std::string &root) : m_root(root) {}

    bool Load(Checks &checks)
    {
        setenv("IPS_DEVICE_ROOT", m_root.c_str(), 1);
        m_handle = dlopen(IPS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            checks.Add(__FILE__, __LINE__, std::string("dlopen: ") + dlerror());
            return false;
        }
        m_init = reinterpret_cast<void (*)()>(dlsym(m_handle, "InitImageEnhanceService"));
        m_getDps = reinterpret_cast<ImageEnhanceDps *(*)()>(dlsym(m_handle, "GetImageEnhanceDps"));
        m_dpsInstance =
            reinterpret_cast<ImageEnhanceDps &(*)()>(dlsym(m_handle, "_ZN15ImageEnhanceDps11GetInstanceEv"));
        m_ipsInstance =
            reinterpret_cast<ImageEnhanceIps &(*)()>(dlsym(m_handle, "_ZN15ImageEnhanceIps11GetInstanceEv"));
        HOST_CHECK(checks, m_init != nullptr);
        HOST_CHECK(checks, m_getDps != nullptr);
        HOST_CHECK(checks, m_dpsInstance != nullptr);
        HOST_CHECK(checks, m_ipsInstance != nullptr);
        return m_init != nullptr && m_getDps != nullptr && m_dpsInstance != nullptr && m_ipsInstance != nullptr;
    }

    void Start() { m_init(); }
    ImageEnhanceDps &Dps() { return *m_getDps(); }
    ImageEnhanceDps &DpsInstance() { return m_dpsInstance(); }
    ImageEnhanceIps &Ips() { return m_ipsInstance(); }

    std::string Path(const std::string &devicePath) const { return m_root + devicePath; }
    void Write(const std::string &devicePath, const std::string &content) const
    {
        std::filesystem::create_directories(std::filesystem::path(Path(devicePath)).parent_path());
        std::ofstream(Path(devicePath), std::ios::binary | std::ios::trunc) << content;
    }
    // A stored capture request: its record and 64-byte extra files.
    void StoreRequest(uint64_t id, const std::vector<testsupport::RecordBuffer> &buffers) const
    {
        Write(REQUEST_DIR + std::to_string(id), testsupport::CaptureRecordFile(buffers));
        for (const auto &buffer : buffers) {
            Write(EXTRA_DIR + std::to_string(buffer.second), testsupport::StoredFile(std::string(64, 'x')));
        }
    }
    // A stored request whose one extra file is `bytes` long (sparse).
    void StoreLargeRequest(uint64_t id, uint64_t extraId, uint64_t bytes) const
    {
        Write(REQUEST_DIR + std::to_string(id), testsupport::CaptureRecordFile({{DB_INFO, extraId}}));
        const std::string extra = Path(EXTRA_DIR + std::to_string(extraId));
        Write(EXTRA_DIR + std::to_string(extraId), testsupport::StoredFileWithLength(bytes - 8, ""));
        std::filesystem::resize_file(extra, bytes);
    }

private:
    std::string m_root;
    void *m_handle = nullptr;
    void (*m_init)() = nullptr;
    ImageEnhanceDps *(*m_getDps)() = nullptr;
    ImageEnhanceDps &(*m_dpsInstance)() = nullptr;
    ImageEnhanceIps &(*m_ipsInstance)() = nullptr;
};

bool WaitUntil(const std::function<bool()> &done)
{
    const auto deadline = Clock::now() + GENEROUS;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How a child ended.
struct Outcome {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string failures;
};

// Runs `body` in a child process with a fresh device root; the child ends
// with 0 when no check failed.
Outcome RunCase(const std::function<void(Host &, Checks &)> &body)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ips-host-XXXXXX").string();
    const char *made = mkdtemp(pattern.data());
    Outcome outcome;
    if (made == nullptr) {
        outcome.failures = "mkdtemp failed";
        return outcome;
    }
    const std::string root = made;
    int fds[2];
    if (pipe(fds) != 0) {
        outcome.failures = "pipe failed";
        return outcome;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Checks checks;
        Host host(root);
        if (host.Load(checks)) {
            body(host, checks);
        }
        const std::string &failures = checks.Failures();
        if (!failures.empty()) {
            (void)!write(fds[1], failures.data(), failures.size());
        }
        _exit(failures.empty() ? 0 : 1);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) {
        outcome.failures.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return outcome;
}

void ExpectPassed(const Outcome &outcome)
{
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.failures, "");
}

std::vector<std::string> Statuses(Journal &journal)
{
    std::vector<std::string> statuses;
    for (const std::string &entry : journal.Entries()) {
        if (entry.rfind("status ", 0) == 0) {
            statuses.push_back(entry);
        }
    }
    return statuses;
}

TEST(HostInterfaceTest, StartUpListsTheStoredRequestsAscendingAfterWhatTheListHeld)
{
    ExpectPassed(RunCase([](Host &host, Checks &checks) {
        host.StoreRequest(17, {{DB_INFO, 171}});
        host.StoreRequest(5, {{DB_INFO, 51}, {DB_INFO, 52}});
        // The client may hold its front end before the service is up.
        ImageEnhanceDps *early = &host.Dps();
        std::vector<std::string> images = {"held"};
        early->GetPendingImages(images);
        HOST_CHECK(checks, images == std::vector<std::string>{"held"});

        host.Start();
        host.Ips().Init();
        HOST_CHECK(checks, &host.Dps() == early);
        HOST_CHECK(checks, &host.DpsInstance() == early);
        early->GetPendingImages(images);
        HOST_CHECK(checks, (images == std::vector<std::string>{"held", "5", "17"}));
    }));
}

TEST(HostInterfaceTest, StorageReportReachesTheListener)
{
    ExpectPassed(RunCase([](Host &host, Checks &checks) {
        // 1 GiB of stored requests reaches a 1 GiB limit.
        host.Write(PARAMETER_FILE, "vendor.camera.debug.stage.maxsize=1\n");
        host.StoreLargeRequest(9, 91, 1ULL << 30);
        auto listener = std::make_shared<Listener>();
        host.Start();
        host.Ips().RegisterListener(listener);
        host.Ips().Init();
        HOST_CHECK(checks, listener->journal.WaitFor("flash 1 1"));
        for (const std::string &entry : listener->journal.Entries()) {
            HOST_CHECK(checks, entry == "flash 1 1");
        }
    }));
}

TEST(HostInterfaceTest, DpsAliveReachesTheListenerAndReReportsTheThermalStatus)
{
    ExpectPassed(RunCase([](Host &host, Checks &checks) {
        host.Write(THERMAL_NODE, "guard thermal:[64]");
        auto listener = std::make_shared<Listener>();
        auto client = std::make_shared<Client>();
        host.Dps().RegisterCallback(client);
        host.Start();
        host.Ips().RegisterListener(listener);
        // The monitor reads the node as it starts, mostly before Init hooks
        // its report up; then only the re-report tells the client.
        host.Ips().Init();
        host.Dps().SetDpsAlive(true);
        HOST_CHECK(checks, listener->journal.WaitFor("dps 1"));
        HOST_CHECK(checks, client->journal.WaitFor("status 3"));
        host.Dps().SetDpsAlive(false);
        HOST_CHECK(checks, listener->journal.WaitFor("dps 0"));
        HOST_CHECK(checks, Statuses(client->journal) == std::vector<std::string>{"status 3"});
    }));
}

TEST(HostInterfaceTest, ServiceStatusFoldsThermalAndStorageReportsOncePerChange)
{
    ExpectPassed(RunCase([](Host &host, Checks &checks) {
        host.Write(PARAMETER_FILE, "vendor.camera.debug.stage.maxsize=1\n");
        host.StoreLargeRequest(9, 91, 1ULL << 30);
        host.Write(THERMAL_NODE, "guard thermal:[64]");
        auto client = std::make_shared<Client>();
        host.Dps().RegisterCallback(client);
        host.Start();
        host.Ips().Init();
        // Storage full (1) and, once the thermal status is reported, hot (3).
        host.Dps().SetDpsAlive(true);
        HOST_CHECK(checks, client->journal.WaitFor("status 3"));
        // Cooling down leaves the full storage: 1.
        host.Write(THERMAL_NODE, "guard thermal:[0]");
        HOST_CHECK(checks, WaitUntil([&] {
                       const std::vector<std::string> statuses = Statuses(client->journal);
                       return !statuses.empty() && statuses.back() == "status 1" &&
                              std::find(statuses.begin(), statuses.end(), "status 3") != statuses.end();
                   }));
        // A report that changes nothing is not passed on.
        host.Dps().SetDpsAlive(true);
        const std::vector<std::string> statuses = Statuses(client->journal);
        HOST_CHECK(checks, statuses.size() >= 2 && statuses.size() <= 3);
        for (size_t i = 1; i < statuses.size(); ++i) {
            HOST_CHECK(checks, statuses[i] != statuses[i - 1]);
        }
        HOST_CHECK(checks, statuses.back() == "status 1");
    }));
}

TEST(HostInterfaceTest, RemovedRequestLeavesTheStageDirectories)
{
    ExpectPassed(RunCase([](Host &host, Checks &checks) {
        host.StoreRequest(5, {{DB_INFO, 51}});
        host.StoreRequest(6, {{DB_INFO, 61}});
        host.Start();
        host.Ips().Init();
        host.Dps().RemoveImage("5");
        HOST_CHECK(checks, WaitUntil([&] {
                       return !std::filesystem::exists(host.Path(REQUEST_DIR + "5")) &&
                              !std::filesystem::exists(host.Path(EXTRA_DIR + "51"));
                   }));
        HOST_CHECK(checks, std::filesystem::exists(host.Path(REQUEST_DIR + "6")));
        std::vector<std::string> images;
        host.Dps().GetPendingImages(images);
        HOST_CHECK(checks, images == std::vector<std::string>{"6"});
    }));
}

TEST(HostInterfaceTest, ResetWhileTheCaptureSideIsBusyReturns)
{
    ExpectPassed(RunCase([](Host &host, Checks &) {
        host.Start();
        host.Ips().Init();
        host.Ips().SetIpsBusyFlag(true);
        host.Dps().Reset();
    }));
}

TEST(HostInterfaceTest, ResetWhileTheCaptureSideIsIdleEndsTheProcess)
{
    const Outcome outcome = RunCase([](Host &host, Checks &) {
        host.Start();
        host.Ips().Init();
        host.Ips().SetIpsBusyFlag(true);
        host.Ips().SetIpsBusyFlag(false);
        host.Dps().Reset();
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGABRT);
}

}  // namespace
