#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/MsgHandlerBase.h"

// One time-out item on the shared timer queue: when its delay has passed it
// calls its monitor's fire step with the item id.
class TimeoutMsgHandler : public Ips::MsgHandlerBase {
public:
    TimeoutMsgHandler(std::function<void(uint64_t)> fire, uint64_t id);
    ~TimeoutMsgHandler() override = default;

    void HandleMsg(const Ips::Msg &msg) override;

    uint64_t GetId() const { return m_id; }

private:
    std::function<void(uint64_t)> m_fire;
    uint64_t m_id;
    std::string m_name;
};
