#include "platform/Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/Mutex.h"

namespace platform {

namespace {

constexpr size_t PENDING_BYTES = size_t{32} * 1024;
constexpr long long FLUSH_AGE_US = 100LL * 1000;

struct TraceState {
    Mutex mutex;
    int fd GUARDED_BY(mutex) = -1;
    // The process that opened the file: a forked child that exits must not
    // close its parent's array.
    pid_t owner GUARDED_BY(mutex) = -1;
    bool first GUARDED_BY(mutex) = true;
    // Whole events not yet written: a write per batch rather than per event
    // keeps tracing cheap. Written when full, when a thread ends its
    // outermost section, when the oldest is older than FLUSH_AGE_US at the
    // next event, on Flush and on close.
    char pending[PENDING_BYTES] GUARDED_BY(mutex);
    size_t pendingSize GUARDED_BY(mutex) = 0;
    long long pendingSinceUs GUARDED_BY(mutex) = 0;
    // Live named threads by kernel thread id, for the traces enabled later.
    std::map<long, std::string> threadNames GUARDED_BY(mutex);
    std::atomic<bool> enabled{false};
    // Counts the traces started: a thread's section depth counts only in
    // the trace it was counted in.
    std::atomic<unsigned> traces{0};
};

// The process's and the thread's ids cost a system call each: they are
// kept, and read again in a forked child, whose ids are new.
std::atomic<unsigned> g_forks{0};

void CountFork()
{
    g_forks.fetch_add(1);
}

struct Ids {
    unsigned forks = ~0u;
    long pid = 0;
    long tid = 0;
};

const Ids &CurrentIds()
{
    static const int registered = pthread_atfork(nullptr, nullptr, CountFork);
    (void)registered;
    static thread_local Ids ids;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (ids.forks != forks) {
        ids.forks = forks;
        ids.pid = static_cast<long>(getpid());
        ids.tid = static_cast<long>(syscall(SYS_gettid));
    }
    return ids;
}

long ThreadId()
{
    return CurrentIds().tid;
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

// A forked child drops what its parent had pending: the parent writes it.
void FlushLocked(TraceState &state) REQUIRES(state.mutex)
{
    if (state.fd >= 0 && state.owner == getpid() && state.pendingSize > 0) {
        WriteAll(state.fd, state.pending, state.pendingSize);
    }
    state.pendingSize = 0;
}

void WriteLocked(TraceState &state, TraceEvent &event, long long nowUs, bool flush) REQUIRES(state.mutex)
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
    if (state.pendingSize + size > sizeof(state.pending)) {
        FlushLocked(state);
    }
    if (state.pendingSize == 0) {
        state.pendingSinceUs = nowUs;
    }
    std::memcpy(state.pending + state.pendingSize, text, size);
    state.pendingSize += size;
    if (flush || nowUs - state.pendingSinceUs >= FLUSH_AGE_US) {
        FlushLocked(state);
    }
}

void WriteThreadNameLocked(TraceState &state, long tid, const std::string &name) REQUIRES(state.mutex)
{
    TraceEvent event('M', "thread_name", CurrentIds().pid, tid, 0);
    event.Args({{"name", name.c_str()}});
    WriteLocked(state, event, NowUs(), false);
}

// Ends the JSON array, so that strict readers take the file.
void CloseLocked(TraceState &state) REQUIRES(state.mutex)
{
    state.enabled.store(false);
    if (state.fd < 0) {
        return;
    }
    FlushLocked(state);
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
    state.traces.fetch_add(1);
    state.first = true;
    state.pendingSize = 0;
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

void Write(TraceEvent &event, long long nowUs, bool flush = false)
{
    TraceState &state = State();
    MutexLock lock(state.mutex);
    WriteLocked(state, event, nowUs, flush);
}

// The open sections of the calling thread in the current trace.
struct SectionDepth {
    unsigned trace = 0;
    int depth = 0;
};
thread_local SectionDepth t_sections;

void WriteSimple(char phase, const char *name, TraceArgs args)
{
    if (!Trace::IsEnabled()) {
        return;
    }
    // The end of a thread's outermost section ends a piece of work: what
    // it wrote goes to the file, for a reader that waits for that work.
    const unsigned trace = State().traces.load(std::memory_order_relaxed);
    if (t_sections.trace != trace) {
        t_sections = SectionDepth{trace, 0};
    }
    bool flush = false;
    if (phase == 'B') {
        ++t_sections.depth;
    } else if (phase == 'E' && t_sections.depth > 0) {
        flush = --t_sections.depth == 0;
    }
    const long long now = NowUs();
    TraceEvent event(phase, name, CurrentIds().pid, ThreadId(), now);
    event.Args(args);
    Write(event, now, flush);
}

void WriteWithId(char phase, const char *name, uint64_t id, TraceArgs args, bool enclosing)
{
    if (!Trace::IsEnabled()) {
        return;
    }
    const long long now = NowUs();
    TraceEvent event(phase, name, CurrentIds().pid, ThreadId(), now);
    event.Id(id);
    if (enclosing) {
        event.BindToEnclosing();
    }
    event.Args(args);
    Write(event, now);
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

void Trace::Flush()
{
    TraceState &state = State();
    MutexLock lock(state.mutex);
    FlushLocked(state);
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
