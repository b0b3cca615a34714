/*
 * Formats each log record into one text line on the stack and hands it to the descriptor in a
 * single write. Write takes the clock, turns it into a UTC date and time by plain arithmetic, and
 * appends the fields through a bounded LineWriter. No lock or heap buffer is used, and an overlong
 * message is cut rather than split.
 */
#include "platform/FileLogSink.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace platform {

namespace {

char LevelLetter(LogLevel level)
{
    switch (level) {
        case LOG_DEBUG:
            return 'D';
        case LOG_INFO:
            return 'I';
        case LOG_WARN:
            return 'W';
        case LOG_ERROR:
            return 'E';
        case LOG_FATAL:
            return 'F';
    }
    return '?';
}

long ThreadId()
{
    // Cached per thread, so only a thread's first record pays for the system call.
    thread_local long tid = static_cast<long>(syscall(SYS_gettid));
    return tid;
}

// Days since the epoch to a civil month and day (proleptic Gregorian).
void CivilFromDays(long z, unsigned &month, unsigned &day)
{
    // Shifts day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day falls
    // at the end, so month lengths follow one formula.
    z += 719468;
    // An era is 400 years, or 146097 days; the adjustment for negative values makes the division
    // round down.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. For the epoch day, z is 719468, era 4, doe 135080, yoe 369
    // and doy 306, which gives mp 10, day 1 and month 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
}

constexpr size_t LINE_BUFFER = 1200;

// Appends to a fixed buffer and silently stops at its end.
class LineWriter {
public:
    LineWriter(char *buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    LineWriter &Char(char c)
    {
        if (m_length < m_capacity) {
            m_buffer[m_length++] = c;
        }
        return *this;
    }
    LineWriter &Text(const char *text)
    {
        while (*text != '\0') {
            Char(*text++);
        }
        return *this;
    }
    LineWriter &Bytes(const char *data, size_t n)
    {
        // Cannot wrap, because m_length never passes m_capacity. The data is copied by length and
        // needs no terminator.
        size_t room = m_capacity - m_length;
        size_t take = n < room ? n : room;
        std::memcpy(m_buffer + m_length, data, take);
        m_length += take;
        return *this;
    }
    LineWriter &Digits(unsigned long value, int width)
    {
        char digits[24];
        int n = 0;
        // Collects digits from the lowest up, padding with zeros to the width, then emits them
        // reversed: 7 with width 3 gives "007". A value wider than the width is written whole.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 || n < width);
        while (n > 0) {
            Char(digits[--n]);
        }
        return *this;
    }
    LineWriter &Number(unsigned long value) { return Digits(value, 1); }
    LineWriter &Hex(unsigned long value)
    {
        char digits[16];
        int n = 0;
        // Runs at least once, so 0 prints as "0"; 16 digits hold a 64-bit value.
        do {
            digits[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n > 0) {
            Char(digits[--n]);
        }
        return *this;
    }
    size_t Length() const { return m_length; }

private:
    char *m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
};

}  // namespace

// O_APPEND puts each write at the current end of the file, even when others write to it too. A
// failed open leaves m_fd negative, and Write then does nothing.
FileLogSink::FileLogSink(const std::string &path)
    : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)), m_owned(true)
{
}

FileLogSink::FileLogSink(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

FileLogSink::~FileLogSink()
{
    // Stderr is not owned and stays open.
    if (m_owned && m_fd >= 0) {
        ::close(m_fd);
    }
}

FileLogSink &FileLogSink::Stderr()
{
    // Never destroyed: singletons built before it log from their destructors during exit.
    static FileLogSink *sink = new FileLogSink(STDERR_FILENO, false);
    return *sink;
}

void FileLogSink::Write(const LogRecord &record)
{
    if (m_fd < 0) {
        return;
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long secs = static_cast<long>(now.tv_sec);
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(secs / 86400, month, day);
    long sod = secs % 86400;
    static const long pid = static_cast<long>(getpid());

    // The whole line is built in one buffer and written with one write(2).
    char line[LINE_BUFFER];
    // The writer stops at 1199 bytes, so the newline below always fits, even after a cut message.
    LineWriter out(line, sizeof(line) - 1);  // room for the newline
    out.Digits(month, 2).Char('-').Digits(day, 2).Char(' ');
    out.Digits(static_cast<unsigned long>(sod / 3600), 2).Char(':');
    out.Digits(static_cast<unsigned long>((sod / 60) % 60), 2).Char(':');
    out.Digits(static_cast<unsigned long>(sod % 60), 2).Char('.');
    out.Digits(static_cast<unsigned long>(now.tv_nsec / 1000000), 3).Char(' ');
    out.Number(static_cast<unsigned long>(pid)).Char(' ').Number(static_cast<unsigned long>(ThreadId())).Char(' ');
    out.Char(LevelLetter(record.level)).Char(' ').Hex(record.domain).Char('/').Text(record.tag).Text(": ");
    out.Bytes(record.text, record.length);
    size_t length = out.Length();
    line[length++] = '\n';
    ssize_t ignored = ::write(m_fd, line, length);
    (void)ignored;
}

}  // namespace platform
