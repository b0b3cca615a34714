#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "executor/handlers/CmdHandlerBase.h"

class IIpsRequestGenerator;
class IIpsResultHandler;
class RequestStateCtrler;
class TrigProcCommand;

// Processes one stored request through the image processing server. Runs on
// the executor's worker under its time-out watch: checks that the request is
// still wanted and that the device may process now, runs one IPS session,
// tells the result handler how it ended, and always closes and removes the
// request's state controller, which sends the request's one final message.
class RequestHandler : public CmdHandlerBase {
public:
    static constexpr uint32_t HIGH_THERMAL_STATUS = 2;
    static constexpr std::chrono::milliseconds THERMAL_RECHECK_DELAY{2000};
    static constexpr std::chrono::milliseconds IPS_BUSY_WAIT{8000};
    static constexpr int32_t RUN_SUCCESS = 0;
    static constexpr int32_t RUN_ABORTED = 1;
    static constexpr int32_t RUN_PAUSED = 2;

    // The two waits of the checks. A device keeps the defaults; a test may
    // shorten them, and may act while the thermal re-check sleeps.
    struct Waits {
        std::chrono::milliseconds thermalRecheck = THERMAL_RECHECK_DELAY;
        std::chrono::milliseconds ipsBusy = IPS_BUSY_WAIT;
        // Empty: sleep on the worker.
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    // Where a run takes its generator from; empty: GetIpsRequestGenerator. A
    // test gives a run what no stored capture produces (a pause).
    using GeneratorFactory =
        std::function<std::shared_ptr<IIpsRequestGenerator>(const TrigProcCommand &command, bool thermalEscape)>;

    explicit RequestHandler(const std::string &name) : RequestHandler(name, Waits()) {}
    RequestHandler(const std::string &name, Waits waits, GeneratorFactory generatorFactory = GeneratorFactory());

    int32_t Initialize() override;
    int32_t Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback) override;

    bool CheckConditions(std::shared_ptr<RequestStateCtrler> ctrler, std::shared_ptr<TrigProcCommand> command);
    bool IsHighThermal(std::shared_ptr<TrigProcCommand> command);
    bool IsIpsBusy(std::shared_ptr<TrigProcCommand> command) const;
    std::shared_ptr<IIpsResultHandler> GetIpsResultHandler(const TrigProcCommand &command,
                                                           const std::shared_ptr<RequestStateCtrler> &ctrler,
                                                           QIRMsgCallback &callback, bool thermalEscape) const;
    std::shared_ptr<IIpsRequestGenerator> GetIpsRequestGenerator(const TrigProcCommand &command,
                                                                 bool thermalEscape) const;
    int32_t ExecuteCore(std::shared_ptr<TrigProcCommand> command, std::shared_ptr<IIpsResultHandler> resultHandler,
                        std::shared_ptr<IIpsRequestGenerator> generator);

private:
    bool UsesThermalEscape(const TrigProcCommand &command) const;
    std::shared_ptr<IIpsRequestGenerator> MakeGenerator(const TrigProcCommand &command, bool thermalEscape) const;

    // Processes captures even while the device is hot; read by Initialize.
    bool m_processPending = false;
    const Waits m_waits;
    const GeneratorFactory m_generatorFactory;
};
