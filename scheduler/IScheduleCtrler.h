#pragma once

// The scheduler as the two front ends see it: they hand it commands, signals
// and their message callbacks. Built once at start-up through Create() and
// owned jointly by both front ends; the last one to let go shuts it down.

#include <cstdint>
#include <memory>

#include "common/IQIRCommand.h"
#include "common/QIRMessage.h"

class IScheduleCtrler {
public:
    // A new controller that is already initialised, or empty on failure.
    static std::shared_ptr<IScheduleCtrler> Create();

    virtual int32_t Initialize() = 0;
    virtual int32_t DeInitialize() = 0;
    // ASYNC commands are queued for the scheduler thread (-1 for a trigger
    // command whose job queue is full); every other command runs on the
    // caller's thread before the call returns.
    virtual int32_t ScheduleCommand(std::shared_ptr<QIRCommand> command) = 0;
    // Set by start-up before the controller is handed to the front ends.
    virtual void SetCallback(SchedulerCtrlerCallback callback) = 0;
    virtual void SetIPSStatus(int32_t status) = 0;
    virtual void SetExecutionMode(uint32_t mode) = 0;
    virtual void Suppress(uint32_t level) = 0;
    virtual void TriggerFlashStatusCallBack() = 0;
    virtual void RegisterFlashStateCallback() = 0;
    virtual void TriggerThermalStatusCallBack() = 0;
    virtual void RegisterThermalStatusCallback() = 0;
    virtual void RegisterService() = 0;
    virtual void SetDeferProcSvrStatus(uint32_t status) = 0;
    virtual void ProcessPendingImages() = 0;
    virtual ~IScheduleCtrler() = default;
};
