#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/QIRDefines.h"
#include "executor/handlers/CmdHandlerBase.h"

// Deletes one stored request, then clears out requests older than their shelf
// life once such requests together take more than the expired-size budget,
// then has the stage directory re-evaluate its storage status. Runs on the
// worker, and on the time-out thread for a request whose processing overran,
// so two removals may run at once; the store's lock is taken one call at a
// time.
class RemoveRequestHandler : public CmdHandlerBase {
public:
    // Requests older than this (in seconds) are expired.
    static constexpr uint64_t SHELF_LIFE_TIME = 432000;
    // Expired requests stay while the running total of the newer expired ones
    // is at or below this many bytes.
    static constexpr uint64_t EXPIRED_SIZE_BUDGET = 1073741824ULL;

    explicit RemoveRequestHandler(const std::string &name) : CmdHandlerBase(QIRExecuteType::REMOVE_REQUEST, name) {}

    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    // Walks the stored ids newest to oldest and removes the expired ones
    // beyond the budget; each removal is reported through the callback.
    void RemoveExpiredRequest(QIRMsgCallback &callback, QIRReqType reqType) const;
    // The largest request id (local time, YYYYMMDDhhmmssmmm) that is older
    // than the shelf life; 0 when it cannot be computed.
    uint64_t CalcExpiredRequestId() const;
    void CallbackRemoved(QIRMsgCallback callback, QIRReqType reqType, uint64_t requestId) const;
};
