#pragma once

// Messages from the execution side to the front ends. A descriptor is built
// on the sender's stack and passed on by const reference; the builders below
// leave every payload byte that a kind does not use at zero.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "common/QIRDefines.h"

enum class QIRMsgType : uint32_t {
    ERROR = 0,
    VID_ERROR = 1,
    IPS_STATE = 2,
    PROCESS_DONE = 3,
    VID_PROCESS_DONE = 4,
    FLASH_STATE = 5,
    THERMAL_STATE = 6,
    REGISTER_SERVICE = 7,
    DPS_STATE = 8,
    REQUEST_REMOVED = 9,
    VID_REQUEST_REMOVED = 10,
    PROCESS_PENDING_IMAGES = 11,
};

// Payload of PROCESS_DONE: the request id, then the three values of the
// server's result record in its order; outputId is what the deferred
// processing client receives.
struct QIRMsgProcessDone {
    uint64_t uuid;
    uint32_t outputFormat;
    uint64_t outputSize;
    uint64_t outputId;
    bool isDegradedImage;
};

// Payload of VID_PROCESS_DONE. Nothing in the service produces or reads it.
struct QIRMsgVidProcessDone {
    uint64_t uuid;
    int32_t result;
    uint64_t outputSize;
};

struct QIRMsgFlashState {
    QIRReqType reqType;
    uint32_t status;  // 0 normal, 1 stored size at its limit, 2 free space low
};

struct QIRMsgError {
    uint64_t requestId;
    ErrorCode errorCode;
};

struct QIRMsgVidError {
    QIRReqType reqType;
    uint64_t requestId;
    ErrorCode errorCode;
};

struct QIRMsgRequestRemoved {
    uint64_t requestId;
    uint32_t fromCloud;  // 1 when the cloud file store sent it
};

struct QIRMsgVidRequestRemoved {
    QIRReqType reqType;
    uint64_t requestId;
};

union QIRMsgPayload {
    QIRMsgError error;
    QIRMsgVidError vidError;
    int32_t ipsState;
    QIRMsgProcessDone processDone;
    QIRMsgVidProcessDone vidProcessDone;
    QIRMsgFlashState flashState;
    uint32_t thermalStatus;
    uint32_t dpsState;
    QIRMsgRequestRemoved requestRemoved;
    QIRMsgVidRequestRemoved vidRequestRemoved;
};

struct QIRMsgDescriptor {
    QIRMsgDescriptor() { std::memset(&payload, 0, sizeof(payload)); }
    explicit QIRMsgDescriptor(QIRMsgType type, std::string info = std::string()) : QIRMsgDescriptor()
    {
        msgType = type;
        msgInfo = std::move(info);
    }

    static QIRMsgDescriptor MakeError(uint64_t requestId, ErrorCode code, std::string info = std::string())
    {
        QIRMsgDescriptor msg(QIRMsgType::ERROR, std::move(info));
        msg.payload.error.requestId = requestId;
        msg.payload.error.errorCode = code;
        return msg;
    }
    static QIRMsgDescriptor MakeVidError(uint64_t requestId, ErrorCode code, std::string info = std::string())
    {
        QIRMsgDescriptor msg(QIRMsgType::VID_ERROR, std::move(info));
        msg.payload.vidError.reqType = QIRReqType::VID;
        msg.payload.vidError.requestId = requestId;
        msg.payload.vidError.errorCode = code;
        return msg;
    }
    static QIRMsgDescriptor MakeIpsState(int32_t busy)
    {
        QIRMsgDescriptor msg(QIRMsgType::IPS_STATE, "IPSState");
        msg.payload.ipsState = busy;
        return msg;
    }
    static QIRMsgDescriptor MakeProcessDone(const QIRMsgProcessDone &done)
    {
        QIRMsgDescriptor msg(QIRMsgType::PROCESS_DONE, "ack jpeg request done");
        msg.payload.processDone.uuid = done.uuid;
        msg.payload.processDone.outputFormat = done.outputFormat;
        msg.payload.processDone.outputSize = done.outputSize;
        msg.payload.processDone.outputId = done.outputId;
        msg.payload.processDone.isDegradedImage = done.isDegradedImage;
        return msg;
    }
    static QIRMsgDescriptor MakeVidProcessDone(const QIRMsgVidProcessDone &done)
    {
        QIRMsgDescriptor msg(QIRMsgType::VID_PROCESS_DONE, "ack vid request done");
        msg.payload.vidProcessDone.uuid = done.uuid;
        msg.payload.vidProcessDone.result = done.result;
        msg.payload.vidProcessDone.outputSize = done.outputSize;
        return msg;
    }
    static QIRMsgDescriptor MakeFlashState(QIRReqType reqType, uint32_t status)
    {
        QIRMsgDescriptor msg(QIRMsgType::FLASH_STATE, "Flash_state");
        msg.payload.flashState.reqType = reqType;
        msg.payload.flashState.status = status;
        return msg;
    }
    static QIRMsgDescriptor MakeThermalState(uint32_t status)
    {
        QIRMsgDescriptor msg(QIRMsgType::THERMAL_STATE, "Thermal_status");
        msg.payload.thermalStatus = status;
        return msg;
    }
    static QIRMsgDescriptor MakeRegisterService()
    {
        return QIRMsgDescriptor(QIRMsgType::REGISTER_SERVICE, "RegisterService");
    }
    static QIRMsgDescriptor MakeDpsState(uint32_t alive)
    {
        QIRMsgDescriptor msg(QIRMsgType::DPS_STATE, "DPS_state");
        msg.payload.dpsState = alive;
        return msg;
    }
    static QIRMsgDescriptor MakeRequestRemoved(uint64_t requestId, uint32_t fromCloud)
    {
        QIRMsgDescriptor msg(QIRMsgType::REQUEST_REMOVED);
        msg.payload.requestRemoved.requestId = requestId;
        msg.payload.requestRemoved.fromCloud = fromCloud;
        return msg;
    }
    static QIRMsgDescriptor MakeVidRequestRemoved(uint64_t requestId)
    {
        QIRMsgDescriptor msg(QIRMsgType::VID_REQUEST_REMOVED);
        msg.payload.vidRequestRemoved.reqType = QIRReqType::VID;
        msg.payload.vidRequestRemoved.requestId = requestId;
        return msg;
    }
    // The error or removal message of a request, in the video kind for a
    // video request and the capture kind for any other: the one place that
    // chooses between the two.
    static QIRMsgDescriptor MakeErrorFor(QIRReqType reqType, uint64_t requestId, ErrorCode code,
                                         std::string info = std::string())
    {
        return reqType == QIRReqType::VID ? MakeVidError(requestId, code, std::move(info))
                                          : MakeError(requestId, code, std::move(info));
    }
    static QIRMsgDescriptor MakeRemovedFor(QIRReqType reqType, uint64_t requestId)
    {
        return reqType == QIRReqType::VID ? MakeVidRequestRemoved(requestId) : MakeRequestRemoved(requestId, 0);
    }
    static QIRMsgDescriptor MakeProcessPendingImages() { return QIRMsgDescriptor(QIRMsgType::PROCESS_PENDING_IMAGES); }

    QIRMsgType msgType = QIRMsgType::ERROR;
    QIRMsgPayload payload;
    std::string msgInfo;
};

// Empty when default-built; every caller checks it or relies on start-up
// having set it.
using QIRMsgCallback = std::function<void(const QIRMsgDescriptor &)>;

// The two front ends' message callbacks, filled by each front end and copied
// by the schedule controller.
struct SchedulerCtrlerCallback {
    QIRMsgCallback DPSMessageCb;
    QIRMsgCallback IPSMessageCb;
};
