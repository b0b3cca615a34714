/*
 * Keeps the current schedule controller and a flag tied to it under one mutex. Callers work on a
 * shared copy from Get, so a controller replaced in the middle of an operation lives until that
 * operation lets go of it. Scheduling and release both happen outside the lock.
 */
#include "service/FrontEndScheduler.h"

#include <utility>

#include "common/IQIRCommand.h"
#include "platform/Log.h"
#include "scheduler/IScheduleCtrler.h"

void FrontEndScheduler::Reset(std::shared_ptr<IScheduleCtrler> next)
{
    std::shared_ptr<IScheduleCtrler> previous;
    {
        platform::MutexLock lock(m_mutex);
        previous = std::exchange(m_ctrler, std::move(next));
        // Cleared in the same locked step as the swap, so no reader sees the new controller with
        // the old one's flag.
        m_reportsHooked = false;
    }
    previous.reset();
}

std::shared_ptr<IScheduleCtrler> FrontEndScheduler::Get()
{
    platform::MutexLock lock(m_mutex);
    return m_ctrler;
}

bool FrontEndScheduler::ReportsHooked()
{
    platform::MutexLock lock(m_mutex);
    return m_reportsHooked;
}

void FrontEndScheduler::MarkReportsHooked(const std::shared_ptr<IScheduleCtrler> &ctrler)
{
    platform::MutexLock lock(m_mutex);
    // Reset may have run since the caller took its copy; the comparison then leaves the flag false
    // for the newer controller.
    m_reportsHooked = m_ctrler == ctrler;
}

void FrontEndScheduler::RemoveCapture(uint64_t requestId)
{
    std::shared_ptr<IScheduleCtrler> ctrler = Get();
    if (ctrler == nullptr) {
        IPS_GUARD_LOG("m_scheduleCtrler == nullptr");
        return;
    }
    auto removeRequestCommand = std::make_shared<RemoveRequestCommand>(QIRReqType::CAP, requestId);
    if (ctrler->ScheduleCommand(removeRequestCommand) != 0) {
        IPS_GUARD_LOG("m_scheduleCtrler->ScheduleCommand(removeRequestCommand) != 0");
    }
}
