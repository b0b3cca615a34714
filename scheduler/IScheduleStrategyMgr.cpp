/*
 * Builds and tears down the concrete strategy manager through a raw pointer: the caller owns what
 * Create returns and must give it back to Destroy, which deinitialises before it deletes.
 */
#include "scheduler/IScheduleStrategyMgr.h"

#include <new>
#include <utility>

#include "platform/Log.h"
#include "scheduler/JobQueue.h"
#include "scheduler/ScheduleStrategyMgr.h"

IScheduleStrategyMgr *IScheduleStrategyMgr::Create(std::map<JobQueueType, std::shared_ptr<JobQueue>> jobQueues)
{
    ScheduleStrategyMgr *strategyMgr = new (std::nothrow) ScheduleStrategyMgr(std::move(jobQueues));
    if (strategyMgr == nullptr) {
        IPS_LOGE("scheduleStrategy create fail!");
        return nullptr;
    }
    if (strategyMgr->Initialize() != QIRCResultSuccess) {
        IPS_LOGE("fail to Initialize ScheduleStrategyMgr");
    }
    return strategyMgr;
}

void IScheduleStrategyMgr::Destroy(IScheduleStrategyMgr *strategyMgr)
{
    if (strategyMgr == nullptr) {
        return;
    }
    // A failure here is logged but does not stop the delete, so the pointer is dead afterwards
    // either way.
    if (strategyMgr->DeInitialize() != QIRCResultSuccess) {
        IPS_LOGE("fail to DeInitialize ScheduleStrategyMgr");
    }
    delete strategyMgr;
}
