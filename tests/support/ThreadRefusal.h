#pragma once

// While alive, the thread seam refuses every thread of one name (as a system
// out of threads would, with EAGAIN) and counts the refusals, so that a test
// sees both that the code asked the seam and what it did without the thread.
// Header-only: the seam lives in the host library, which the support library
// does not link.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "host/ThreadCreator.h"

namespace testsupport {

class ThreadRefusal {
public:
    explicit ThreadRefusal(std::string name) : m_refused(std::make_shared<std::atomic<size_t>>(0))
    {
        Ips::ThreadCreator::SetOverride([name = std::move(name), refused = m_refused](const std::string &asked) {
            if (asked != name) {
                return 0;
            }
            ++*refused;
            return EAGAIN;
        });
    }
    ~ThreadRefusal() { Ips::ThreadCreator::ClearOverride(); }
    ThreadRefusal(const ThreadRefusal &) = delete;
    ThreadRefusal &operator=(const ThreadRefusal &) = delete;

    size_t Refused() const { return m_refused->load(); }

private:
    // Shared with the seam's function, which a thread may still be calling.
    const std::shared_ptr<std::atomic<size_t>> m_refused;
};

}  // namespace testsupport
