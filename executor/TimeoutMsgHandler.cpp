/*
 * Calls the fire step if one is set, and reports the message finished either way.
 */
#include "executor/TimeoutMsgHandler.h"

#include <utility>

TimeoutMsgHandler::TimeoutMsgHandler(std::function<void(uint64_t)> fire, uint64_t id)
    : m_fire(std::move(fire)), m_id(id)
{
}

void TimeoutMsgHandler::HandleMsg(const Ips::Msg &)
{
    if (m_fire) {
        m_fire(m_id);
    }
    NoitifyFinished();
}
