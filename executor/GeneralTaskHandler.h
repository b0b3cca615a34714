#pragma once

#include <functional>
#include <string>

#include "host/threadmanager/TaskHandlerBase.h"

// Runs one function as a thread-manager task; the executor wraps every
// worker run in one of these when it works through the library.
class GeneralTaskHandler : public TaskHandlerBase {
public:
    GeneralTaskHandler(std::function<void()> task, std::string name);
    ~GeneralTaskHandler() override = default;

    void HandleTask() override;

private:
    std::function<void()> m_task;
    std::string m_name;
};
