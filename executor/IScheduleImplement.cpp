/*
 * Makes the executor in two steps, allocation and start, and hands out only one that started; the
 * caller owns it until Destroy.
 */
#include "executor/IScheduleImplement.h"

#include <new>

#include "executor/ScheduleImplement.h"
#include "platform/Log.h"

IScheduleImplement *IScheduleImplement::Create(QIRMsgCallback &callback)
{
    ScheduleImplement *impl = new (std::nothrow) ScheduleImplement();
    IPS_CHECK_RETURN_RET(impl == nullptr, nullptr);
    if (impl->Initialize(callback) != 0) {
        IPS_GUARD_LOG_RET("impl->Initialize(callback) != 0", "nullptr");
        // Whatever the failed start made (handler manager, watch) goes with it.
        delete impl;
        return nullptr;
    }
    return impl;
}

void IScheduleImplement::Destroy(IScheduleImplement *impl)
{
    IPS_CHECK_RETURN(impl == nullptr);
    if (impl->DeInitialize() != 0) {
        IPS_LOGE("fail to DeInitialize Schedule Implement");
    }
    // The destructor calls DeInitialize again, which then finds the queue and handler manager
    // already null and the gate closed.
    delete impl;
}
