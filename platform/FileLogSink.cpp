#include "platform/FileLogSink.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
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
    thread_local long tid = static_cast<long>(syscall(SYS_gettid));
    return tid;
}

// Days since the epoch to a civil month and day (proleptic Gregorian).
void CivilFromDays(long z, unsigned &month, unsigned &day)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
}

}  // namespace

FileLogSink::FileLogSink(const std::string &path)
    : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)), m_owned(true)
{
}

FileLogSink::FileLogSink(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

FileLogSink::~FileLogSink()
{
    if (m_owned && m_fd >= 0) {
        ::close(m_fd);
    }
}

FileLogSink &FileLogSink::Stderr()
{
    static FileLogSink sink(STDERR_FILENO, false);
    return sink;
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
    char header[128];
    int n = std::snprintf(header, sizeof(header), "%02u-%02u %02ld:%02ld:%02ld.%03ld %5ld %5ld %c %05X/%s: ", month, day,
                          sod / 3600, (sod / 60) % 60, sod % 60, now.tv_nsec / 1000000, pid, ThreadId(),
                          LevelLetter(record.level), record.domain & 0xFFFFFu, record.tag);
    if (n < 0) {
        return;
    }
    char newline = '\n';
    struct iovec parts[3] = {
        {header, static_cast<size_t>(n) < sizeof(header) ? static_cast<size_t>(n) : sizeof(header) - 1},
        {const_cast<char *>(record.text), record.length},
        {&newline, 1},
    };
    ssize_t ignored = ::writev(m_fd, parts, 3);
    (void)ignored;
}

}  // namespace platform
