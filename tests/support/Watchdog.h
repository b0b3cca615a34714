#pragma once

// Ends the test process with a message when a step of a test does not finish
// in time. For steps that hang rather than fail when their behaviour breaks
// (a lock taken twice on one thread): the hung threads would also hang the
// fixture's tear-down, so waiting for ctest to kill the binary says nothing.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class Watchdog {
public:
    Watchdog(std::string what, std::chrono::milliseconds timeout)
        : m_thread([this, what = std::move(what), timeout]() { Watch(what, timeout); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    void Watch(const std::string &what, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cond.wait_for(lock, timeout, [this]() { return m_done; })) {
            return;
        }
        std::fprintf(stderr, "watchdog: %s did not finish within %lld ms, the service hangs\n", what.c_str(),
                     static_cast<long long>(timeout.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace testsupport
