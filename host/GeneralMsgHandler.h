#pragma once

#include <functional>
#include <string>

#include "host/MsgHandlerBase.h"

namespace Ips {

// Runs one function on a message queue's thread; the system wraps every task
// that it queues in one of these.
class GeneralMsgHandler : public MsgHandlerBase {
public:
    GeneralMsgHandler(std::function<void()> task, std::string name);
    ~GeneralMsgHandler() override = default;

    void HandleMsg(const Msg &msg) override;

private:
    std::function<void()> m_task;
    std::string m_name;
};

}  // namespace Ips
