#include "platform/Trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

struct TraceState {
    std::mutex mutex;
    int fd = -1;
    std::atomic<bool> enabled{false};
};

bool OpenLocked(TraceState &state, const std::string &path)
{
    if (state.fd >= 0) {
        ::close(state.fd);
    }
    state.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (state.fd < 0) {
        state.enabled.store(false);
        return false;
    }
    static const char open[] = "[\n";
    ssize_t ignored = ::write(state.fd, open, sizeof(open) - 1);
    (void)ignored;
    state.enabled.store(true);
    return true;
}

TraceState &State()
{
    static TraceState *state = [] {
        auto *s = new TraceState();  // never destroyed: threads may trace during exit
        const char *path = std::getenv("IPS_TRACE_FILE");
        if (path != nullptr && path[0] != '\0') {
            OpenLocked(*s, path);
        }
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
    char line[512];
    int n = std::snprintf(line, sizeof(line),
                          "{\"name\":\"%s\",\"cat\":\"ips\",\"ph\":\"%c\",\"pid\":%ld,\"tid\":%ld,\"ts\":%lld},\n",
                          phase == 'B' ? escaped.c_str() : "", phase, static_cast<long>(getpid()),
                          static_cast<long>(syscall(SYS_gettid)), static_cast<long long>(us));
    if (n <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.fd >= 0) {
        size_t len = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
        ssize_t ignored = ::write(state.fd, line, len);
        (void)ignored;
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
    state.enabled.store(false);
    if (state.fd >= 0) {
        ::close(state.fd);
        state.fd = -1;
    }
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
