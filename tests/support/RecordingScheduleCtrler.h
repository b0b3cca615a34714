#pragma once

// A schedule controller that records what a front end asks of it, in order,
// and answers every command with a result the test chooses. SYNC commands
// can be given an answer (for example the pending ids of a query). For the
// front-end tests, where a scheduling failure must be injected and the
// commands' fields are checked. Header-only: it needs the scheduler's
// interface, which the support library does not link.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/IQIRCommand.h"
#include "common/QIRMessage.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "scheduler/IScheduleCtrler.h"

namespace testsupport {

class RecordingScheduleCtrler : public IScheduleCtrler {
public:
    // One call; `command` and `value` where the call has them.
    struct Call {
        std::string name;
        std::shared_ptr<QIRCommand> command;
        int64_t value = 0;
    };
    using SyncAnswer = std::function<void(QIRCommand &)>;

    int32_t Initialize() override { return 0; }
    int32_t DeInitialize() override { return 0; }
    int32_t ScheduleCommand(std::shared_ptr<QIRCommand> command) override EXCLUDES(m_mutex)
    {
        SyncAnswer answer;
        int32_t result = 0;
        {
            platform::MutexLock lock(m_mutex);
            m_calls.push_back({"ScheduleCommand", command, 0});
            answer = m_syncAnswer;
            result = m_result;
        }
        if (result == 0 && answer && command->m_schedulerType == QIRSchedulerType::SYNC) {
            answer(*command);
        }
        return result;
    }
    void SetCallback(SchedulerCtrlerCallback callback) override EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        m_callback = std::move(callback);
        m_calls.push_back({"SetCallback", nullptr, 0});
    }
    void SetIPSStatus(int32_t status) override { Add("SetIPSStatus", status); }
    void SetExecutionMode(uint32_t mode) override { Add("SetExecutionMode", mode); }
    void Suppress(uint32_t level) override { Add("Suppress", level); }
    void TriggerFlashStatusCallBack() override { Add("TriggerFlashStatusCallBack", 0); }
    void RegisterFlashStateCallback() override { Add("RegisterFlashStateCallback", 0); }
    void TriggerThermalStatusCallBack() override { Add("TriggerThermalStatusCallBack", 0); }
    void RegisterThermalStatusCallback() override { Add("RegisterThermalStatusCallback", 0); }
    void RegisterService() override { Add("RegisterService", 0); }
    void SetDeferProcSvrStatus(uint32_t status) override { Add("SetDeferProcSvrStatus", status); }
    void ProcessPendingImages() override { Add("ProcessPendingImages", 0); }

    // The result every ScheduleCommand returns from now on.
    void SetResult(int32_t result) EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        m_result = result;
    }
    // Runs on every SYNC command that is accepted, on the caller's thread.
    void SetSyncAnswer(SyncAnswer answer) EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        m_syncAnswer = std::move(answer);
    }
    // Answers GetPendingRequestsCommand with these ids.
    void AnswerPending(const std::vector<uint64_t> &ids)
    {
        SetSyncAnswer([ids](QIRCommand &command) {
            auto *query = dynamic_cast<GetPendingRequestsCommand *>(&command);
            if (query != nullptr) {
                query->m_pendingRequests = ids;
            }
        });
    }

    std::vector<Call> Calls() const EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> Names() const EXCLUDES(m_mutex)
    {
        std::vector<std::string> names;
        for (const Call &call : Calls()) {
            names.push_back(call.name);
        }
        return names;
    }
    // The scheduled commands of one class, in order.
    template <class T>
    std::vector<std::shared_ptr<T>> Commands() const EXCLUDES(m_mutex)
    {
        std::vector<std::shared_ptr<T>> commands;
        for (const Call &call : Calls()) {
            auto command = std::dynamic_pointer_cast<T>(call.command);
            if (command != nullptr) {
                commands.push_back(command);
            }
        }
        return commands;
    }
    void Clear() EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        m_calls.clear();
    }

private:
    void Add(const char *name, int64_t value) EXCLUDES(m_mutex)
    {
        platform::MutexLock lock(m_mutex);
        m_calls.push_back({name, nullptr, value});
    }

    mutable platform::Mutex m_mutex;
    std::vector<Call> m_calls GUARDED_BY(m_mutex);
    SchedulerCtrlerCallback m_callback GUARDED_BY(m_mutex);
    SyncAnswer m_syncAnswer GUARDED_BY(m_mutex);
    int32_t m_result GUARDED_BY(m_mutex) = 0;
};

}  // namespace testsupport
