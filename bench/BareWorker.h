/*
 * Runs tasks one at a time on its own thread, passing each through a single mutex-guarded slot:
 * Submit fills it and notifies, Loop empties it and runs the task with the mutex released, and the
 * destructor sets the stop flag, wakes the thread and joins it.
 */
#pragma once

// The baseline of the hand-off benchmarks: a thread that waits on a bare
// std::mutex / std::condition_variable for one std::function at a time.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace bench {

class BareWorker {
public:
    BareWorker() : m_thread([this]() { Loop(); }) {}
    ~BareWorker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_one();
        m_thread.join();
    }
    void Submit(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // There is one slot and no queue: a Submit that comes before Loop has taken the
            // previous task replaces it.
            m_task = std::move(task);
        }
        m_cond.notify_one();
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_cond.wait(lock, [this]() { return m_task != nullptr || m_stop; });
            if (m_task != nullptr) {
                std::function<void()> task = std::move(m_task);
                m_task = nullptr;
                lock.unlock();
                task();
                lock.lock();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::function<void()> m_task;
    bool m_stop = false;
    // Declared last so that the mutex, condition variable, slot and flag are constructed before
    // the thread starts using them.
    std::thread m_thread;
};

}  // namespace bench
