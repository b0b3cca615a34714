#pragma once

#include "host/IMsgHandler.h"
#include "platform/Mutex.h"

namespace Ips {

// Handler base with the finished hand-shake: Wait() returns once
// NoitifyFinished() was called (at once if it was called before).
class MsgHandlerBase : public IMsgHandler {
public:
    MsgHandlerBase() = default;
    ~MsgHandlerBase() override = default;
    MsgHandlerBase(const MsgHandlerBase &) = delete;
    MsgHandlerBase &operator=(const MsgHandlerBase &) = delete;

    void Wait() override EXCLUDES(m_mutex);
    void NoitifyFinished() override EXCLUDES(m_mutex);

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    bool m_finished GUARDED_BY(m_mutex) = false;
};

}  // namespace Ips
