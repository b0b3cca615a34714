#include "host/threadmanager/TaskHandlerBase.h"

#include <condition_variable>
#include <mutex>

namespace {

// The task base as the thread-manager library declares it.
struct LibraryTaskLayout {
    virtual ~LibraryTaskLayout() = default;
    std::condition_variable cond;
    std::mutex mutex;
    bool finished;
};
// NOLINTNEXTLINE(misc-redundant-expression): equal on purpose, that is the check.
static_assert(sizeof(TaskHandlerBase) == sizeof(LibraryTaskLayout) &&
                  alignof(TaskHandlerBase) == alignof(LibraryTaskLayout),
              "the task base must keep the library's layout");

}  // namespace

void TaskHandlerBase::Wait()
{
    m_finished.Wait();
}

void TaskHandlerBase::NotifyFinished()
{
    (void)m_finished.Finish();
}
