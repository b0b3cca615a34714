#include "platform/Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>

#include "platform/Mutex.h"

namespace platform {

namespace {

struct TraceState {
    Mutex mutex;
    int fd GUARDED_BY(mutex) = -1;
    // The process that opened the file: a forked child that exits must not
    // close its parent's array.
    pid_t owner GUARDED_BY(mutex) = -1;
    bool first GUARDED_BY(mutex) = true;
    // Live named threads by kernel thread id, for the traces enabled later.
    std::map<long, std::string> threadNames GUARDED_BY(mutex);
    std::atomic<bool> enabled{false};
};

long ThreadId()
{
    // Not cached: a forked child's thread has an id of its own.
    return static_cast<long>(syscall(SYS_gettid));
}

long long NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

void WriteLocked(TraceState &state, TraceEvent &event) REQUIRES(state.mutex)
{
    if (state.fd < 0 || event.Cut()) {
        return;  // a cut event would break the array
    }
    size_t size = 0;
    const char *text = event.Finish(state.first, size);
    if (event.Cut()) {
        return;
    }
    state.first = false;
    WriteAll(state.fd, text, size);
}

void WriteThreadNameLocked(TraceState &state, long tid, const std::string &name) REQUIRES(state.mutex)
{
    TraceEvent event('M', "thread_name", static_cast<long>(getpid()), tid, 0);
    event.Args({{"name", name.c_str()}});
    WriteLocked(state, event);
}

// Ends the JSON array, so that strict readers take the file.
void CloseLocked(TraceState &state) REQUIRES(state.mutex)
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

bool OpenLocked(TraceState &state, const std::string &path) REQUIRES(state.mutex)
{
    CloseLocked(state);
    state.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (state.fd < 0) {
        return false;
    }
    state.owner = getpid();
    state.first = true;
    WriteAll(state.fd, "[", 1);
    for (const auto &thread : state.threadNames) {
        WriteThreadNameLocked(state, thread.first, thread.second);
    }
    state.enabled.store(true);
    return true;
}

TraceState &State();

void CloseAtExit()
{
    TraceState &state = State();
    MutexLock lock(state.mutex);
    CloseLocked(state);
}

TraceState &State()
{
    static TraceState *state = [] {
        auto *s = new TraceState();  // never destroyed: threads may trace during exit
        const char *path = std::getenv("IPS_TRACE_FILE");
        if (path != nullptr && path[0] != '\0') {
            MutexLock lock(s->mutex);
            OpenLocked(*s, path);
        }
        std::atexit(CloseAtExit);
        return s;
    }();
    return *state;
}

// Forgets the thread's name when the thread ends, so that a later thread
// with the same id is not shown under it.
struct ThreadNameRegistration {
    bool named = false;
    ~ThreadNameRegistration()
    {
        if (named) {
            TraceState &state = State();
            MutexLock lock(state.mutex);
            state.threadNames.erase(ThreadId());
        }
    }
};

void Write(TraceEvent &event)
{
    TraceState &state = State();
    MutexLock lock(state.mutex);
    WriteLocked(state, event);
}

void WriteSimple(char phase, const char *name, TraceArgs args)
{
    if (!Trace::IsEnabled()) {
        return;
    }
    TraceEvent event(phase, name, static_cast<long>(getpid()), ThreadId(), NowUs());
    event.Args(args);
    Write(event);
}

void WriteWithId(char phase, const char *name, uint64_t id, TraceArgs args, bool enclosing)
{
    if (!Trace::IsEnabled()) {
        return;
    }
    TraceEvent event(phase, name, static_cast<long>(getpid()), ThreadId(), NowUs());
    event.Id(id);
    if (enclosing) {
        event.BindToEnclosing();
    }
    event.Args(args);
    Write(event);
}

}  // namespace

bool Trace::IsEnabled()
{
    return State().enabled.load(std::memory_order_relaxed);
}

bool Trace::Enable(const std::string &path)
{
    TraceState &state = State();
    MutexLock lock(state.mutex);
    return OpenLocked(state, path);
}

void Trace::Disable()
{
    TraceState &state = State();
    MutexLock lock(state.mutex);
    CloseLocked(state);
}

void Trace::Begin(const char *name, TraceArgs args)
{
    WriteSimple('B', name, args);
}

void Trace::End()
{
    WriteSimple('E', "", {});
}

void Trace::AsyncBegin(const char *name, uint64_t id, TraceArgs args)
{
    WriteWithId('b', name, id, args, false);
}

void Trace::AsyncEnd(const char *name, uint64_t id, TraceArgs args)
{
    WriteWithId('e', name, id, args, false);
}

void Trace::Flow(TraceFlow phase, const char *name, uint64_t id, TraceArgs args)
{
    WriteWithId(static_cast<char>(phase), name, id, args, phase == TraceFlow::END);
}

void Trace::Counter(const char *name, int64_t value)
{
    WriteSimple('C', name, {{"value", value}});
}

void Trace::NameThread(const std::string &name)
{
    static thread_local ThreadNameRegistration registration;
    TraceState &state = State();
    MutexLock lock(state.mutex);
    registration.named = true;
    state.threadNames[ThreadId()] = name;
    if (state.enabled.load()) {
        WriteThreadNameLocked(state, ThreadId(), name);
    }
}

void Trace::NameThisThread()
{
    static thread_local bool named = false;
    if (named) {
        return;
    }
    named = true;
    char name[16] = {0};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) == 0) {
        NameThread(name);
    }
}

}  // namespace platform

void StartTrace(uint64_t label, const std::string &name, float limit)
{
    (void)label;
    (void)limit;
    platform::Trace::Begin(name.c_str());
}

void FinishTrace(uint64_t label)
{
    (void)label;
    platform::Trace::End();
}
