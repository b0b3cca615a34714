#pragma once

#include "common/FinishLatch.h"

// A task for the thread-manager library (IThreadManager::SubmitTask). The
// library calls HandleTask() on its worker; whoever submitted it may Wait()
// for NotifyFinished(). The library is built apart from this system and
// shares the layout: the latch holds exactly a condition variable, a mutex
// and a flag.
class TaskHandlerBase {
public:
    TaskHandlerBase() = default;
    virtual ~TaskHandlerBase() = default;
    TaskHandlerBase(const TaskHandlerBase &) = delete;
    TaskHandlerBase &operator=(const TaskHandlerBase &) = delete;

    virtual void HandleTask() = 0;
    // Returns once NotifyFinished() was called, at once if it already was.
    virtual void Wait();
    // Releases every waiter; later calls change nothing.
    virtual void NotifyFinished();

private:
    yx::FinishLatch m_finished;
};
