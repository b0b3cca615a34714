/*
 * Makes a FIFO, directory or socket at a path where a test wants something other than a regular
 * file, and runs code that might hang on one. ReturnsWithoutBlocking keeps the body on the calling
 * thread and starts a watchdog beside it; the two share the flag done under a mutex. The files
 * stay on disk after the object is gone, so the test's own directory clean-up has to remove them.
 */
#include "tests/support/NonRegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace testsupport {

NonRegularFile::NonRegularFile(Kind kind, const std::string &hostPath)
{
    std::error_code ec;
    // The error is not checked here: without the parent directory, making the entry below fails
    // and reports it.
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path(), ec);
    switch (kind) {
        case Kind::FIFO:
            EXPECT_EQ(mkfifo(hostPath.c_str(), 0600), 0) << hostPath;
            break;
        case Kind::DIRECTORY:
            // Also fails when the directory already exists, as create_directory then returns
            // false.
            EXPECT_TRUE(std::filesystem::create_directory(hostPath, ec)) << hostPath;
            break;
        case Kind::SOCKET: {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // A path that filled sun_path exactly would leave no room for the terminating zero,
            // which addr{} supplies for shorter ones.
            if (hostPath.size() >= sizeof(addr.sun_path)) {
                ADD_FAILURE() << "socket path too long: " << hostPath;
                break;
            }
            hostPath.copy(addr.sun_path, hostPath.size());
            m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
            EXPECT_GE(m_socket, 0);
            if (m_socket >= 0) {
                // It is bind that creates the socket's entry in the file system.
                EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << hostPath;
            }
            break;
        }
    }
}

NonRegularFile::~NonRegularFile()
{
    if (m_socket >= 0) {
        close(m_socket);
    }
}

const char *NonRegularFile::Name(Kind kind)
{
    switch (kind) {
        case Kind::FIFO:
            return "named pipe";
        case Kind::DIRECTORY:
            return "directory";
        case Kind::SOCKET:
            return "socket";
    }
    return "?";
}

bool ReturnsWithoutBlocking(const std::function<void()> &body, const std::vector<std::string> &fifos,
                            std::chrono::milliseconds limit)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    bool blocked = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a body that finished before the watchdog began to wait; no
        // notification is needed then.
        if (cond.wait_for(lock, limit, [&] { return done; })) {
            return;
        }
        blocked = true;
        while (!done) {
            // Released while the FIFOs are opened, so the calling thread can set done meanwhile.
            lock.unlock();
            for (const std::string &fifo : fifos) {
                // Succeeds only while a reader has the FIFO open or waits in open().
                int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    close(fd);
                }
            }
            lock.lock();
            // Goes round again every 50 ms, as the body may block anew on the same FIFO or on the
            // next one.
            cond.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
        }
    });
    body();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    cond.notify_all();
    watchdog.join();
    // Read without the mutex: after the join the watchdog can't write it any more.
    return !blocked;
}

}  // namespace testsupport
