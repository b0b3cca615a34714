#pragma once

#include <condition_variable>
#include <mutex>

// A task for the thread-manager library (IThreadManager::SubmitTask). The
// library calls HandleTask() on its worker; whoever submitted it may Wait()
// for NotifyFinished(). The members are plain std types because the library
// is built apart from this system and shares the layout.
class TaskHandlerBase {
public:
    TaskHandlerBase() = default;
    virtual ~TaskHandlerBase() = default;
    TaskHandlerBase(const TaskHandlerBase &) = delete;
    TaskHandlerBase &operator=(const TaskHandlerBase &) = delete;

    virtual void HandleTask() = 0;
    virtual void Wait();
    virtual void NotifyFinished();

private:
    std::condition_variable m_cond;
    std::mutex m_mutex;
    bool m_finished = false;
};
