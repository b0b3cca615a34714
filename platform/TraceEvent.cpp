/*
 * Builds one trace event as JSON text in a fixed buffer. The constructor writes the common fields
 * and leaves the object open, Id, BindToEnclosing and Args add optional fields, and Finish closes
 * it. Once a piece does not fit, the cut mark stays set and later appends change nothing.
 */
#include "platform/TraceEvent.h"

#include <charconv>
#include <cstring>

namespace platform {

TraceEvent::TraceEvent(char phase, const char *name, long pid, long tid, long long us)
{
    const char phaseText[2] = {phase, '\0'};
    Append("{\"name\":\"");
    AppendEscaped(name);
    Append("\",\"cat\":\"ips\",\"ph\":\"");
    Append(phaseText);
    Append("\",\"pid\":");
    AppendNumber(pid);
    Append(",\"tid\":");
    AppendNumber(tid);
    Append(",\"ts\":");
    AppendNumber(us);
}

void TraceEvent::Id(uint64_t id)
{
    // A string: viewers read JSON numbers as doubles, which lose large ids.
    char text[24];
    // A 64-bit id takes at most 16 hex digits. to_chars writes no terminator, so the length comes
    // from its end pointer; id 255 becomes 0xff.
    const std::to_chars_result hex = std::to_chars(text, text + sizeof(text), id, 16);
    Append(",\"id\":\"0x");
    Append(text, static_cast<size_t>(hex.ptr - text));
    Append("\"");
}

void TraceEvent::BindToEnclosing()
{
    Append(",\"bp\":\"e\"");
}

void TraceEvent::Args(TraceArgs args)
{
    if (args.size() == 0) {
        return;
    }
    Append(",\"args\":{");
    bool first = true;
    for (const TraceArg &arg : args) {
        Append(first ? "\"" : ",\"");
        first = false;
        AppendEscaped(arg.key);
        Append("\":");
        if (arg.text != nullptr) {
            Append("\"");
            AppendEscaped(arg.text);
            Append("\"");
        } else {
            AppendNumber(arg.number);
        }
    }
    Append("}");
}

const char *TraceEvent::Finish(bool first, size_t &size)
{
    Append("}");
    // The two bytes reserved at the front are filled now. With m_size at 100, the first event is
    // returned as 99 bytes from the newline on, a later one as 100 bytes from the comma on.
    m_text[0] = ',';
    m_text[1] = '\n';
    const size_t skip = first ? 1 : 0;
    size = m_size - skip;
    return m_text + skip;
}

void TraceEvent::Append(const char *text)
{
    Append(text, std::strlen(text));
}

void TraceEvent::Append(const char *text, size_t length)
{
    // A piece goes in whole or not at all, and at least one byte stays free, so the subtraction
    // cannot wrap.
    if (m_cut || length >= CAPACITY - m_size) {
        m_cut = true;
        return;
    }
    std::memcpy(m_text + m_size, text, length);
    m_size += length;
}

void TraceEvent::AppendEscaped(const char *text)
{
    for (const char *c = text; *c != '\0' && !m_cut; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) {
            continue;
        }
        // Room for an escaped character and the closing brace.
        if (m_size + 3 >= CAPACITY) {
            m_cut = true;
            return;
        }
        if (*c == '"' || *c == '\\') {
            m_text[m_size++] = '\\';
        }
        m_text[m_size++] = *c;
    }
}

void TraceEvent::AppendNumber(long long value)
{
    char text[24];
    const std::to_chars_result digits = std::to_chars(text, text + sizeof(text), value);
    Append(text, static_cast<size_t>(digits.ptr - text));
}

}  // namespace platform
