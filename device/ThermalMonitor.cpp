/*
 * Polls a device node for the thermal level, reduces it to a normal or high status and calls back
 * when that status changes. A background thread repeats the poll with a period chosen by the
 * status, while GetLatestThermalLevel polls on its caller's thread. Init/UnInit and
 * AddUser/RemoveUser start and stop the same thread under m_mutex. m_loopMutex guards the flags of
 * the loop, m_callbackMutex guards the callback, and both pollers share the level and status as
 * atomics.
 */
#include "device/ThermalMonitor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "common/Property.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/SecureC.h"

namespace {

constexpr size_t THERMAL_READ_MAX = 31;
constexpr Ips::Thread::Priority THREAD_PRIORITY = 6;
constexpr uint32_t THERMAL_LEVEL_SHIFT = 4;
constexpr uint32_t THERMAL_LEVEL_MASK = 0xF;

// unique_ptr calls its deleter only for a non-null pointer, so fclose never gets null here.
struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// strerror_r comes in a GNU and an XSI form; both end here.
[[maybe_unused]] const char *ErrorText(int result, const char *buffer)
{
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char *ErrorText(const char *result, const char *)
{
    return result;
}

}  // namespace

ThermalMonitor &ThermalMonitor::GetInstance()
{
    // Never destroyed: its polling thread and the handlers that ask for the
    // level may still be inside it while the process exits.
    static ThermalMonitor *instance = new ThermalMonitor();
    return *instance;
}

// The property is read once, so changing it later does not affect this object.
ThermalMonitor::ThermalMonitor() : m_ignored(yx::os::Property::GetParameterBool(THERMAL_IGNORE_KEY, 0))
{
    IPS_LOGI("ThermalMonitor::ThermalMonitor enter, m_ignored = %{public}d", static_cast<int32_t>(m_ignored));
}

ThermalMonitor::~ThermalMonitor()
{
    IPS_LOGI("ThermalMonitor::~ThermalMonitor enter");
    // A thread left running here would poll a destroyed object.
    platform::MutexLock lock(m_mutex);
    StopEventLoopThread();
    m_inited = false;
}

void ThermalMonitor::Init()
{
    platform::MutexLock lock(m_mutex);
    if (!m_inited) {
        m_inited = true;
        StartEventLoopThread();
    }
}

void ThermalMonitor::UnInit()
{
    IPS_LOGI("%{public}s enter", "UnInit");
    platform::MutexLock lock(m_mutex);
    // Calls to Init() are not counted: one UnInit() stops the polling whatever m_users says.
    if (m_inited) {
        StopEventLoopThread();
        // A controller built again later must get its polling back.
        m_inited = false;
    }
}

void ThermalMonitor::AddUser()
{
    platform::MutexLock lock(m_mutex);
    ++m_users;
    if (!m_inited) {
        // Set before the start because StartEventLoopThread clears it again when no thread could
        // be started.
        m_inited = true;
        StartEventLoopThread();
    }
}

void ThermalMonitor::RemoveUser()
{
    platform::MutexLock lock(m_mutex);
    if (m_users == 0) {
        IPS_LOGE("thermal monitor released more often than used");
        return;
    }
    --m_users;
    // Only the last user stops the polling: after two AddUser() calls, the first RemoveUser()
    // leaves a count of 1 and the thread goes on.
    if (m_users == 0 && m_inited) {
        StopEventLoopThread();
        m_inited = false;
    }
}

// Callers hold m_mutex, which protects m_thread and m_inited here.
void ThermalMonitor::StartEventLoopThread()
{
    IPS_LOGI("%{public}s enter", "StartEventLoopThread");
    if (m_thread != nullptr) {
        return;
    }
    {
        platform::MutexLock loopLock(m_loopMutex);
        // A flag left from an earlier stop would make Run() leave at its first check.
        m_exit = false;
    }
    // Without a thread the monitor stays unstarted; the next Init() or
    // AddUser() tries again.
    std::unique_ptr<Ips::OnceThread> thread(new (std::nothrow) Ips::OnceThread([this]() { Run(); }));
    if (thread == nullptr || thread->Start(THREAD_NAME, THREAD_PRIORITY) != 0) {
        IPS_GUARD_LOG("m_thread == nullptr");
        m_inited = false;
        return;
    }
    m_thread = std::move(thread);
}

void ThermalMonitor::StopEventLoopThread()
{
    IPS_LOGI("%{public}s enter", "StopEventLoopThread");
    if (m_thread == nullptr) {
        return;
    }
    {
        platform::MutexLock loopLock(m_loopMutex);
        // Set and signalled under m_loopMutex, so Run() cannot miss the wake-up between testing
        // the flag and starting to wait.
        m_exit = true;
        m_loopCond.NotifyAll();
    }
    // Called after m_loopMutex is released, because Run() needs that mutex to see m_exit and
    // return.
    m_thread->Stop();
    m_thread.reset();
}

void ThermalMonitor::Run()
{
    IPS_LOGI("%{public}s enter", "Run");
    while (true) {
        {
            platform::MutexLock lock(m_loopMutex);
            if (m_exit) {
                break;
            }
            m_polling = true;
            // Cleared before the poll, so a request that arrives during it survives and skips the
            // wait below.
            m_pollNow = false;
        }
        // Runs without m_loopMutex, so a slow read or callback does not block a thread that sets
        // m_exit.
        PollThermalLevel();
        const std::chrono::milliseconds period =
            m_thermalStatus.load() == THERMAL_STATUS_HIGH ? HIGH_POLL_PERIOD : NORMAL_POLL_PERIOD;

        platform::MutexLock lock(m_loopMutex);
        m_polling = false;
        ++m_loopRounds;
        m_loopPeriod = period;
        m_loopCond.NotifyAll();
        // A condition wait instead of a sleep, so that UnInit() need not wait
        // out the minute.
        const auto deadline = std::chrono::steady_clock::now() + period;
        // The deadline is fixed before the loop, so spurious wake-ups do not lengthen the period.
        while (!m_exit && !m_pollNow) {
            if (!m_loopCond.WaitUntil(lock, deadline)) {
                break;
            }
        }
    }
    IPS_LOGE("%{public}s exit Run", "Run");
}

void ThermalMonitor::RegisterThermalStatusCallBack(ThermalStatusCallback callback)
{
    IPS_LOGI("enter %{public}s.", "RegisterThermalStatusCallBack");
    platform::MutexLock lock(m_callbackMutex);
    m_thermalStatusCallback = std::move(callback);
}

void ThermalMonitor::TriggerThermalStatusCallBack()
{
    IPS_LOGI("enter TriggerThermalStatusCallBack.");
    ThermalStatusCallback callback;
    {
        platform::MutexLock lock(m_callbackMutex);
        // The copy is called outside the lock, so a callback may register another one without
        // deadlock.
        callback = m_thermalStatusCallback;
    }
    if (callback == nullptr) {
        IPS_LOGE("m_thermalStatusCallback is null.");
        return;
    }
    callback(m_thermalStatus.load());
}

// Returns a status, not the raw level. If the fresh poll fails, the last stored level decides.
uint32_t ThermalMonitor::GetLatestThermalLevel()
{
    if (m_ignored) {
        return THERMAL_STATUS_NORMAL;
    }
    PollThermalLevel();
    return StatusFromLevel(m_latestThermalLevel.load());
}

// Returns -1 only when the node cannot be opened. Empty or unparsable content gives 0, and in all
// these cases the stored level and status stay as they were.
int ThermalMonitor::PollThermalLevel()
{
    const std::string path = platform::DeviceRoot::Resolve(THERMAL_NODE_PATH);
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        const int err = errno;
        char text[128] = {0};
        IPS_LOGE("failed to open device node(%{public}s), error = %{public}d, reason = %{public}s.", THERMAL_NODE_PATH,
                 err, ErrorText(strerror_r(err, text, sizeof(text)), text));
        return -1;
    }
    char buffer[THERMAL_READ_MAX + 1] = {0};
    // Reading an empty file sets no error, so a stale errno would otherwise be logged. The value
    // is saved before the close, which may change it.
    errno = 0;
    const size_t readBytes = std::fread(buffer, 1, THERMAL_READ_MAX, file.get());
    const int readErr = errno;
    file.reset();
    if (readBytes == 0) {
        char text[128] = {0};
        IPS_LOGE("read temperature failed, errno = %{public}d, reason = %{public}s.", readErr,
                 ErrorText(strerror_r(readErr, text, sizeof(text)), text));
        return 0;
    }
    unsigned int value = 0;
    const int ret = sscanf_s(buffer, "guard thermal:[%u", &value);
    if (ret != 1) {
        IPS_LOGE("read temperature failed, ret=%{public}d, capacityString=%{public}s", ret, buffer);
        return 0;
    }
    // The level sits in bits 4 to 7: a value of 37 gives 37 >> 4 = 2, and 273 gives 17, which the
    // mask cuts to 1.
    const uint32_t level = (value >> THERMAL_LEVEL_SHIFT) & THERMAL_LEVEL_MASK;
    m_latestThermalLevel.store(level);
    IPS_LOGI("m_latestThermalLevel::%{public}u.", level);
    UpdateStatus(StatusFromLevel(level));
    return 0;
}

// Evaluates the stored level again without reading the device.
void ThermalMonitor::CheckThermalStatus()
{
    UpdateStatus(StatusFromLevel(m_latestThermalLevel.load()));
}

uint32_t ThermalMonitor::StatusFromLevel(uint32_t level) const
{
    if (m_ignored) {
        return THERMAL_STATUS_NORMAL;
    }
    return level >= HIGH_THERMAL_LEVEL ? THERMAL_STATUS_HIGH : THERMAL_STATUS_NORMAL;
}

void ThermalMonitor::UpdateStatus(uint32_t status)
{
    // One exchange, so that two threads polling at once report a change once.
    if (m_thermalStatus.exchange(status) != status) {
        // Runs on whichever thread saw the change, so the callback can execute on the polling
        // thread or inside GetLatestThermalLevel.
        TriggerThermalStatusCallBack();
    }
}

