/*
 * Turns each scheduler operation into a small object that carries the operation's arguments. Every
 * derived class fixes its own scheduler type and execute type as static constants and passes them
 * to the base constructor, so a holder of a base pointer can tell what it has without a cast.
 * NarrowCommand compares those two tags and then gives back the derived class. Results use the
 * same object: GetPendingRequestsCommand and GetRawDataCommand have vectors that the other holders
 * of the shared pointer can read once they are filled. The fields are public and have no lock of
 * their own, so holders on different threads must order their access themselves.
 */
#pragma once

// The command family: what a front end (or another host component) asks the
// scheduler to do. Commands are always held by std::shared_ptr and shared by
// the builder, the scheduler and the handler.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ImageEnhanceServerRetBuffer.h"
#include "common/QIRDefines.h"

// A forward declaration is enough, because the commands only store and pass a shared_ptr to it.
class QirNativeHandle;

class QIRCommand {
public:
    QIRCommand(QIRSchedulerType schedulerType, QIRExecuteType executeType, QIRReqType reqType)
        : m_schedulerType(schedulerType), m_executeType(executeType), m_reqType(reqType)
    {
    }
    // The virtual destructor also makes the class polymorphic, which the dynamic_pointer_cast in
    // NarrowCommand needs in order to compile.
    virtual ~QIRCommand() = default;

    // These tags are what NarrowCommand tests, so changing one after construction makes the
    // command unreachable as its own class.
    QIRSchedulerType m_schedulerType;
    QIRExecuteType m_executeType;
    QIRReqType m_reqType;
};

// A handler treats a command as its own class only when the command is of
// that class and carries the class's (scheduler type, execute type) pair;
// otherwise the result is empty.
template <class T>
std::shared_ptr<T> NarrowCommand(const std::shared_ptr<QIRCommand> &command)
{
    // The null test comes first, so an empty pointer is never dereferenced. Asking for a
    // TrigProcCommand when given an AbortCommand stops here: SYNC (1) is not ASYNC (2).
    if (command == nullptr || command->m_schedulerType != T::SCHEDULER_TYPE ||
        command->m_executeType != T::EXECUTE_TYPE) {
        return nullptr;
    }
    // The tags alone do not prove the class, since a plain QIRCommand can be built with any pair;
    // for such an object the cast gives an empty pointer. On success the result shares ownership
    // with the argument.
    return std::dynamic_pointer_cast<T>(command);
}

class TrigProcCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::ASYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::TRIG_PROC;

    TrigProcCommand(uint64_t requestId, uint64_t timestamp, JobQueueType jobQueueType, QIRReqType reqType,
                    std::shared_ptr<QirNativeHandle> handle);

    uint64_t m_uuid;
    uint64_t m_timestamp;  // steady clock, nanoseconds, when built
    JobQueueType m_jobQueueType;
    // Optional busy wait of the processing handler; all three or none.
    std::mutex *m_ipsBusyMutex = nullptr;
    std::condition_variable *m_ipsBusyCond = nullptr;
    // The three pointers are not owned: whoever sets them must keep the mutex, the condition and
    // the flag alive for as long as a holder of this command may use them.
    int32_t *m_ipsBusyFlag = nullptr;
    std::shared_ptr<QirNativeHandle> m_handle;
    // Not a constructor argument: it starts false, and a builder that wants it set must do so
    // before sharing the command.
    bool m_thermalEscape = false;
};

class RemoveRequestCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::ASYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::REMOVE_REQUEST;

    RemoveRequestCommand(QIRReqType reqType, uint64_t uuid)
        : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType), m_uuid(uuid)
    {
    }

    uint64_t m_uuid;
};

class RemoveAllRequestsCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::ASYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::REMOVE_ALL_REQUESTS;

    explicit RemoveAllRequestsCommand(QIRReqType reqType) : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType) {}
};

class AbortCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::ABORT;

    // Without a type argument the request type is the enumeration's zero value, so it does not
    // record that the type was left out.
    explicit AbortCommand(uint64_t timestamp, QIRReqType reqType = QIRReqType{})
        : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType), m_timestamp(timestamp)
    {
    }

    uint64_t m_timestamp;  // steady clock, nanoseconds, when built
};

class InitIpsCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::INIT_IPS;

    InitIpsCommand() : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, QIRReqType{}) {}
};

class SubmitRequestDoneCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    // The tag is SUBMIT_REQUEST although the class name ends in Done; dispatch on the execute type
    // has to use that tag.
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::SUBMIT_REQUEST;

    SubmitRequestDoneCommand(QIRReqType reqType, uint64_t uuid)
        : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType), m_uuid(uuid)
    {
    }

    uint64_t m_uuid;
};

class GetPendingRequestsCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::GET_PENDING_REQUESTS;

    explicit GetPendingRequestsCommand(QIRReqType reqType) : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType) {}

    // Starts empty, so an empty list alone does not show whether the handler has run.
    std::vector<uint64_t> m_pendingRequests;  // filled by the handler
};

class PauseCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::PAUSE;

    PauseCommand(QIRReqType reqType, uint64_t uuid) : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType), m_uuid(uuid) {}

    uint64_t m_uuid;
};

class CloudRequestDoneCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::CLOUD_REQUEST_DONE;

    // The id comes first and the type last, with CAP as its default; PauseCommand and
    // SubmitRequestDoneCommand take the type first.
    explicit CloudRequestDoneCommand(uint64_t uuid, QIRReqType reqType = QIRReqType::CAP)
        : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType), m_uuid(uuid)
    {
    }

    uint64_t m_uuid;
};

class RemoveCloudImageCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::REMOVE_CLOUD_IMAGE;

    RemoveCloudImageCommand(uint64_t uuid, bool reportRemoval, QIRReqType reqType = QIRReqType::CAP)
        : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType), m_uuid(uuid), m_reportRemoval(reportRemoval)
    {
    }

    uint64_t m_uuid;
    bool m_reportRemoval;
};

class GetRawDataCommand : public QIRCommand {
public:
    static constexpr QIRSchedulerType SCHEDULER_TYPE = QIRSchedulerType::SYNC;
    static constexpr QIRExecuteType EXECUTE_TYPE = QIRExecuteType::GET_RAW_DATA;

    explicit GetRawDataCommand(uint64_t uuid, QIRReqType reqType = QIRReqType::CAP)
        : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType), m_uuid(uuid)
    {
    }

    uint64_t m_uuid;
    std::vector<ImageEnhance::ImageEnhanceServerRetBuffer> m_resultBuffers;
    // Keeps the memory of the result buffers alive as long as the command.
    std::vector<std::shared_ptr<YxCamera::ICameraBuffer>> m_heldBuffers;
};
