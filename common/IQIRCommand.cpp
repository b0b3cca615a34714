/*
 * Builds the command that carries a processing job's id, build time, queue class and handle; the
 * busy-wait pointers and thermal flag keep their defaults.
 */
#include "common/IQIRCommand.h"

#include "platform/Log.h"

TrigProcCommand::TrigProcCommand(uint64_t requestId, uint64_t timestamp, JobQueueType jobQueueType, QIRReqType reqType,
                                 std::shared_ptr<QirNativeHandle> handle)
    : QIRCommand(SCHEDULER_TYPE, EXECUTE_TYPE, reqType),
      m_uuid(requestId),
      m_timestamp(timestamp),
      m_jobQueueType(jobQueueType),
      m_handle(handle)
{
    IPS_CHECK_LOG(handle == nullptr);
}
