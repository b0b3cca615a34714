#include "host/GeneralMsgHandler.h"

#include <utility>

#include "platform/Log.h"

namespace Ips {

GeneralMsgHandler::GeneralMsgHandler(std::function<void()> task, std::string name)
    : m_task(std::move(task)), m_name(std::move(name))
{
}

void GeneralMsgHandler::HandleMsg(const Msg &)
{
    if (!m_name.empty()) {
        IPS_LOGI("GeneralMsgHandler enter %{public}s", m_name.c_str());
    }
    // An empty function would abort the queue's thread; a waiter is still
    // released so that it does not hang on a task that cannot run.
    if (m_task) {
        m_task();
    } else {
        IPS_GUARD_LOG("m_task == nullptr");
    }
    NoitifyFinished();
}

}  // namespace Ips
