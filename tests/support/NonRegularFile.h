#pragma once

// Stage files that are not regular files, as a crash or a hostile process
// may leave them behind, and a guard that turns a read blocked on one of
// them into a test failure instead of a hung suite.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class NonRegularFile {
public:
    enum class Kind { FIFO, DIRECTORY, SOCKET };

    // Made at a host path (parents created); a socket stays bound while the
    // object lives. The test fails when it cannot be made.
    NonRegularFile(Kind kind, const std::string &hostPath);
    ~NonRegularFile();
    NonRegularFile(const NonRegularFile &) = delete;
    NonRegularFile &operator=(const NonRegularFile &) = delete;

    static const char *Name(Kind kind);

private:
    int m_socket = -1;
};

// The kinds every "a stage file that is not a regular file" test walks.
inline const std::vector<NonRegularFile::Kind> &NonRegularKinds()
{
    static const std::vector<NonRegularFile::Kind> kinds = {NonRegularFile::Kind::FIFO, NonRegularFile::Kind::DIRECTORY,
                                                            NonRegularFile::Kind::SOCKET};
    return kinds;
}

// Runs `body` on the calling thread. When it has not returned within
// `limit`, a watchdog keeps opening the FIFOs at `fifos` for writing and
// closing them again, which releases a reader blocked in open() or read(),
// so that the body returns and the test can fail. True when `body` returned
// within `limit` on its own.
bool ReturnsWithoutBlocking(const std::function<void()> &body, const std::vector<std::string> &fifos,
                            std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace testsupport
