#include "executor/GeneralTaskHandler.h"

#include <utility>

#include "platform/Log.h"
#include "platform/Trace.h"

GeneralTaskHandler::GeneralTaskHandler(std::function<void()> task, std::string name)
    : m_task(std::move(task)), m_name(std::move(name))
{
}

void GeneralTaskHandler::HandleTask()
{
    platform::Trace::NameThisThread();
    // A task without a function still ends its hand-shake, so that nobody
    // waits for it for ever.
    if (!m_task) {
        IPS_LOGW("%{public}s[%{public}d] cb is null", __func__, __LINE__);
    } else {
        if (!m_name.empty()) {
            IPS_LOGD("start task:%{public}s", m_name.c_str());
        }
        m_task();
    }
    NotifyFinished();
}
