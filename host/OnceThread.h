#pragma once

#include <functional>
#include <utility>

#include "host/Thread.h"

namespace Ips {

// A thread that runs one function once, for owners whose work is one long
// call (a polling loop, a production run) rather than rounds. Created
// through the thread seam like every thread; Stop() (and the destructor)
// returns once the function has returned, so the owner ends the work first
// and then destroys what the function reaches.
class OnceThread : public Thread {
public:
    explicit OnceThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~OnceThread() override { Stop(); }
    OnceThread(const OnceThread &) = delete;
    OnceThread &operator=(const OnceThread &) = delete;

protected:
    bool ThreadLoop() override
    {
        m_body();
        return false;
    }

private:
    const std::function<void()> m_body;
};

}  // namespace Ips
