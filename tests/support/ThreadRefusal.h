#pragma once

// While alive, the thread seam refuses every thread of one name (as a system
// out of threads would, with EAGAIN) and counts the refusals, so that a test
// sees both that the code asked the seam and what it did without the thread.

#include <cstddef>
#include <string>

#include "tests/support/ScopedFaultEnv.h"

namespace testsupport {

class ThreadRefusal {
public:
    explicit ThreadRefusal(const std::string &name) { m_env->RefuseThreadsNamed(name); }
    ThreadRefusal(const ThreadRefusal &) = delete;
    ThreadRefusal &operator=(const ThreadRefusal &) = delete;

    size_t Refused() const { return m_env->RefusedThreads(); }

private:
    ScopedFaultEnv m_env;
};

}  // namespace testsupport
