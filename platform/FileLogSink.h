#pragma once

#include <string>

#include "platform/ILogSink.h"

namespace platform {

// Writes one line per record to a file descriptor with a single writev():
// "MM-DD HH:MM:SS.mmm pid tid L domain/tag: message". The default sink is the
// one on stderr.
class FileLogSink : public ILogSink {
public:
    // Opens (creates, appends to) the file; IsOpen() tells whether that worked.
    explicit FileLogSink(const std::string &path);
    ~FileLogSink() override;
    FileLogSink(const FileLogSink &) = delete;
    FileLogSink &operator=(const FileLogSink &) = delete;

    static FileLogSink &Stderr();

    bool IsOpen() const { return m_fd >= 0; }
    void Write(const LogRecord &record) override;

private:
    FileLogSink(int fd, bool owned);

    int m_fd;
    bool m_owned;
};

}  // namespace platform
