#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TaskHandlerBase;

// The optional thread-manager library's interface. The executor loads the
// library with dlopen, calls its exported GetThreadManger() and submits its
// worker runs here; performance control pins the workers through their ids.
// The slot order is part of the library's binary interface.
class IThreadManager {
public:
    virtual ~IThreadManager() = default;
    // 0 = accepted; the task's HandleTask() later runs on a worker of the
    // library. Tasks run one after another in submission order.
    virtual int32_t SubmitTask(std::shared_ptr<TaskHandlerBase> task) = 0;
    // 0 once every submitted task has finished, -1 when that did not happen
    // within the time-out.
    virtual int32_t WaitIdle(uint32_t timeoutMs) = 0;
    // Linux thread ids of the library's workers.
    virtual std::vector<int> GetThreadIds() = 0;
};

// The library's only exported symbol, looked up by this name.
extern "C" IThreadManager *GetThreadManger();
using GetThreadMangerFunc = IThreadManager *(*)();
