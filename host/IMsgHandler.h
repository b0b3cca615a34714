#pragma once

namespace Ips {

// The message a queue hands to its handlers. No handler reads it; it exists
// so that handlers keep the host's call shape.
struct Msg {};

// A unit of work for Ips::MsgQueue. Every handler calls NoitifyFinished()
// after its work; Wait() blocks until that call.
class IMsgHandler {
public:
    virtual ~IMsgHandler() = default;
    virtual void HandleMsg(const Msg &msg) = 0;
    virtual void Wait() = 0;
    virtual void NoitifyFinished() = 0;
};

}  // namespace Ips
