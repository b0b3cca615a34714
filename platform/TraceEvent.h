#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace platform {

// One argument of a trace event: a number, or a text when text is set.
struct TraceArg {
    const char *key;
    int64_t number;
    const char *text;

    TraceArg() : key(""), number(0), text(nullptr) {}
    TraceArg(const char *argKey, int64_t value) : key(argKey), number(value), text(nullptr) {}
    TraceArg(const char *argKey, const char *value) : key(argKey), number(0), text(value) {}
};
// The arguments of one event, borrowed for the call that writes it.
class TraceArgs {
public:
    TraceArgs() = default;
// The list's array lives until the end of the call's full expression, as
// long as the arguments are used.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
    TraceArgs(std::initializer_list<TraceArg> args) : m_data(args.begin()), m_size(args.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    TraceArgs(const TraceArg *data, size_t size) : m_data(data), m_size(size) {}

    const TraceArg *begin() const
    {
        return m_data;
    }
    const TraceArg *end() const
    {
        return m_data + m_size;
    }
    size_t size() const
    {
        return m_size;
    }

private:
    const TraceArg *m_data = nullptr;
    size_t m_size = 0;
};

// One Chrome trace event as a JSON object on one line, built in a fixed
// buffer so that tracing allocates nothing. Names and texts are escaped and
// lose their control characters, so an event never spans lines. An event
// that does not fit is marked cut and must not be written.
class TraceEvent {
public:
    // ph is the event's phase letter; tid the thread it belongs to.
    TraceEvent(char phase, const char *name, long pid, long tid, long long us);
    TraceEvent(const TraceEvent &) = delete;
    TraceEvent &operator=(const TraceEvent &) = delete;

    // The track or arrow an async slice or flow event belongs to.
    void Id(uint64_t id);
    // Binds a flow's end to the slice that encloses it rather than the next one.
    void BindToEnclosing();
    void Args(TraceArgs args);
    // Ends the object and puts the separator in front: a newline before
    // the first event of a file, a comma and a newline before any other.
    // Called once; the text stays valid while the event lives.
    const char *Finish(bool first, size_t &size);
    bool Cut() const { return m_cut; }

private:
    void Append(const char *text);
    void Append(const char *text, size_t length);
    void AppendEscaped(const char *text);
    void AppendNumber(long long value);

    // Room for the separator in front of the event, written once the
    // writer knows whether the event is the first one.
    static constexpr size_t SEPARATOR = 2;
    static constexpr size_t CAPACITY = 1024;
    char m_text[CAPACITY];
    size_t m_size = SEPARATOR;
    bool m_cut = false;
};

}  // namespace platform
