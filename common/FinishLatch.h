#pragma once

#include "platform/Mutex.h"

namespace yx {

// The finished hand-shake of every task wrapper (message queue handlers,
// thread-manager tasks) and of the executor's waiting callers: Finish() once
// the work is over, or once it is known that it will never run; Wait()
// returns after that, at once if it already happened. Every waiter is
// released, and the latch never closes again.
//
// The members are, in this order, a condition variable, a mutex and a flag,
// of the layouts of std::condition_variable and std::mutex: the
// thread-manager task base embeds the latch where the library it is built
// against expects exactly those three.
class FinishLatch {
public:
    FinishLatch() = default;
    FinishLatch(const FinishLatch &) = delete;
    FinishLatch &operator=(const FinishLatch &) = delete;

    // True for the call that finished the latch, false when it was already
    // finished.
    bool Finish() EXCLUDES(m_mutex);
    void Wait() EXCLUDES(m_mutex);
    bool IsFinished() EXCLUDES(m_mutex);

private:
    platform::CondVar m_cond;
    platform::Mutex m_mutex;
    bool m_finished GUARDED_BY(m_mutex) = false;
};

}  // namespace yx
