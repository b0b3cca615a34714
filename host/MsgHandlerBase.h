#pragma once

#include "common/FinishLatch.h"
#include "host/IMsgHandler.h"

namespace Ips {

// Handler base with the finished hand-shake: Wait() returns once
// NoitifyFinished() was called (at once if it was called before); every
// waiter is released.
class MsgHandlerBase : public IMsgHandler {
public:
    MsgHandlerBase() = default;
    ~MsgHandlerBase() override = default;
    MsgHandlerBase(const MsgHandlerBase &) = delete;
    MsgHandlerBase &operator=(const MsgHandlerBase &) = delete;

    void Wait() override;
    void NoitifyFinished() override;

private:
    yx::FinishLatch m_finished;
};

}  // namespace Ips
