#include "platform/Trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

struct TraceState {
    std::mutex mutex;
    int fd = -1;
    // The process that opened the file: a forked child that exits must not
    // close its parent's array.
    pid_t owner = -1;
    bool first = true;
    std::atomic<bool> enabled{false};
};

void WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Ends the JSON array, so that strict readers take the file. A crash leaves
// it open, which trace viewers accept.
void CloseLocked(TraceState &state)
{
    state.enabled.store(false);
    if (state.fd < 0) {
        return;
    }
    if (state.owner == getpid()) {
        static const char close[] = "\n]\n";
        WriteAll(state.fd, close, sizeof(close) - 1);
    }
    ::close(state.fd);
    state.fd = -1;
}

bool OpenLocked(TraceState &state, const std::string &path)
{
    CloseLocked(state);
    state.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (state.fd < 0) {
        return false;
    }
    state.owner = getpid();
    state.first = true;
    WriteAll(state.fd, "[", 1);
    state.enabled.store(true);
    return true;
}

TraceState &State();

void CloseAtExit()
{
    TraceState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    CloseLocked(state);
}

TraceState &State()
{
    static TraceState *state = [] {
        auto *s = new TraceState();  // never destroyed: threads may trace during exit
        const char *path = std::getenv("IPS_TRACE_FILE");
        if (path != nullptr && path[0] != '\0') {
            OpenLocked(*s, path);
        }
        std::atexit(CloseAtExit);
        return s;
    }();
    return *state;
}

void WriteEvent(char phase, const std::string &name)
{
    TraceState &state = State();
    if (!state.enabled.load(std::memory_order_relaxed)) {
        return;
    }
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        if (c == '"' || c == '\\') {
            escaped.push_back('\\');
        }
        if (static_cast<unsigned char>(c) >= 0x20) {
            escaped.push_back(c);
        }
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Room for the separator in front, written once the order is known.
    char line[512];
    int n = std::snprintf(line + 2, sizeof(line) - 2,
                          "{\"name\":\"%s\",\"cat\":\"ips\",\"ph\":\"%c\",\"pid\":%ld,\"tid\":%ld,\"ts\":%lld}",
                          phase == 'B' ? escaped.c_str() : "", phase, static_cast<long>(getpid()),
                          static_cast<long>(syscall(SYS_gettid)), static_cast<long long>(us));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(line) - 2) {
        return;  // a cut event would break the array
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.fd >= 0) {
        line[0] = state.first ? '\n' : ',';
        line[1] = '\n';
        const size_t skip = state.first ? 1 : 0;
        state.first = false;
        WriteAll(state.fd, line + skip, static_cast<size_t>(n) + 2 - skip);
    }
}

}  // namespace

bool Trace::IsEnabled()
{
    return State().enabled.load(std::memory_order_relaxed);
}

bool Trace::Enable(const std::string &path)
{
    TraceState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return OpenLocked(state, path);
}

void Trace::Disable()
{
    TraceState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    CloseLocked(state);
}

}  // namespace platform

void StartTrace(uint64_t label, const std::string &name, float limit)
{
    (void)label;
    (void)limit;
    platform::WriteEvent('B', name);
}

void FinishTrace(uint64_t label)
{
    (void)label;
    platform::WriteEvent('E', std::string());
}
