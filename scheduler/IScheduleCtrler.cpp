/*
 * Builds the concrete scheduler and hands it out only after Initialize returns 0; on failure the
 * caller gets null.
 */
#include "scheduler/IScheduleCtrler.h"

#include <new>

#include "platform/Log.h"
#include "scheduler/ScheduleCtrler.h"

std::shared_ptr<IScheduleCtrler> IScheduleCtrler::Create()
{
    std::shared_ptr<ScheduleCtrler> scheduler(new (std::nothrow) ScheduleCtrler());
    IPS_CHECK_RETURN_RET(scheduler == nullptr, nullptr);
    IPS_CHECK_RETURN_RET(scheduler->Initialize() != 0, nullptr);
    return scheduler;
}
