#include "pipeline/ProductionThread.h"

#include <new>
#include <utility>

#include "host/Thread.h"
#include "platform/Log.h"

namespace {

constexpr int32_t THREAD_PRIORITY = 6;

// The one parked thread. Never destroyed: a run on the worker may hand its
// thread back while the process exits; once closed, threads handed back are
// ended at once.
struct Parking {
    platform::Mutex mutex;
    std::unique_ptr<ProductionThread> parked GUARDED_BY(mutex);
    bool closed GUARDED_BY(mutex) = false;
};

Parking &TheParking()
{
    static Parking *parking = new Parking();
    return *parking;
}

// Joins the parked thread when the library unloads, before the statics it
// may reach are gone.
struct ParkingCloser {
    ParkingCloser() = default;
    ParkingCloser(const ParkingCloser &) = delete;
    ParkingCloser &operator=(const ParkingCloser &) = delete;
    ~ParkingCloser()
    {
        std::unique_ptr<ProductionThread> parked;
        {
            Parking &parking = TheParking();
            platform::MutexLock lock(parking.mutex);
            parking.closed = true;
            parked = std::move(parking.parked);
        }
    }
};

const ParkingCloser g_closer;

}  // namespace

class ProductionThread::Loop : public Ips::Thread {
public:
    explicit Loop(ProductionThread &owner) : m_owner(owner) {}
    ~Loop() override { Stop(); }
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

protected:
    bool ThreadLoop() override { return m_owner.RunNextJob(); }

private:
    ProductionThread &m_owner;
};

ProductionThread::ProductionThread() = default;

std::unique_ptr<ProductionThread> ProductionThread::Take()
{
    {
        Parking &parking = TheParking();
        platform::MutexLock lock(parking.mutex);
        if (parking.parked != nullptr) {
            return std::move(parking.parked);
        }
    }
    std::unique_ptr<ProductionThread> thread(new (std::nothrow) ProductionThread());
    if (thread == nullptr) {
        return nullptr;
    }
    thread->m_loop.reset(new (std::nothrow) Loop(*thread));
    if (thread->m_loop == nullptr || thread->m_loop->Start(THREAD_NAME, THREAD_PRIORITY) != 0) {
        return nullptr;
    }
    return thread;
}

void ProductionThread::Park(std::unique_ptr<ProductionThread> thread)
{
    if (thread == nullptr) {
        return;
    }
    {
        Parking &parking = TheParking();
        platform::MutexLock lock(parking.mutex);
        if (!parking.closed && parking.parked == nullptr) {
            parking.parked = std::move(thread);
            return;
        }
    }
    // Joined here, outside the parking's lock.
    thread.reset();
}

void ProductionThread::EndParked()
{
    std::unique_ptr<ProductionThread> parked;
    {
        Parking &parking = TheParking();
        platform::MutexLock lock(parking.mutex);
        parked = std::move(parking.parked);
    }
    // Joined here, outside the parking's lock.
}

ProductionThread::~ProductionThread()
{
    if (m_loop == nullptr) {
        return;
    }
    WaitIdle();
    {
        platform::MutexLock lock(m_mutex);
        m_exit = true;
    }
    m_jobCond.NotifyAll();
    m_loop->Stop();
}

bool ProductionThread::Run(std::function<void()> job)
{
    {
        platform::MutexLock lock(m_mutex);
        if (m_busy || !job) {
            IPS_LOGE("production thread busy, job dropped");
            return false;
        }
        m_job = std::move(job);
        m_busy = true;
    }
    // Woken after the lock is let go, so that the thread does not wake only to
    // block on it again.
    m_jobCond.NotifyAll();
    return true;
}

void ProductionThread::WaitIdle()
{
    platform::MutexLock lock(m_mutex);
    while (m_busy) {
        m_idleCond.Wait(lock);
    }
}

bool ProductionThread::RunNextJob()
{
    std::function<void()> job;
    {
        platform::MutexLock lock(m_mutex);
        while (!m_job && !m_exit) {
            m_jobCond.Wait(lock);
        }
        if (!m_job) {
            return false;
        }
        job = std::move(m_job);
        m_job = nullptr;
    }
    job();
    // What the job holds goes before the waiter hears that it returned.
    job = nullptr;
    {
        platform::MutexLock lock(m_mutex);
        m_busy = false;
    }
    // The waiter may destroy this object as soon as it sees the job end; the
    // destructor joins this thread first, so the condition is still there.
    m_idleCond.NotifyAll();
    return true;
}
