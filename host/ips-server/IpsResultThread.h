#pragma once

// The server thread a bridge delivers its results on, for IpsBridge: started
// through the platform seam with the first result, parked between runs and
// joined when the bridge goes. Deliver hands one result over and returns once
// the callback has returned, so the result arrives before Stop returns and
// never on the thread that called Stop. A callback may call back into the
// server, even into Stop of the same bridge: a result handed over while the
// thread is still busy with another gets a thread of its own, joined the
// same way. The bridge must outlive every Deliver, including one from
// inside a callback.

#include <pthread.h>

#include <cstdint>

#include "host/ImageEnhanceServerRet.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace ImageEnhance {

class IpsResultThread {
public:
    IpsResultThread() = default;
    ~IpsResultThread() EXCLUDES(m_mutex);
    IpsResultThread(const IpsResultThread &) = delete;
    IpsResultThread &operator=(const IpsResultThread &) = delete;

    // Runs callback(ret) on a server thread and waits for it; false when no
    // thread could be started, and the callback did not run.
    bool Deliver(const IpsResultCallback &callback, ImageEnhanceServerRet &ret) EXCLUDES(m_mutex);

private:
    static void *Main(void *self);
    void Loop() EXCLUDES(m_mutex);
    // The parked thread is busy: the result gets a thread of its own.
    static bool DeliverOnOwnThread(const IpsResultCallback &callback, ImageEnhanceServerRet &ret);

    platform::Mutex m_mutex;
    platform::CondVar m_handed;
    platform::CondVar m_delivered;
    bool m_started GUARDED_BY(m_mutex) = false;
    bool m_quit GUARDED_BY(m_mutex) = false;
    // A caller owns the thread from handing a result over until it is delivered.
    bool m_busy GUARDED_BY(m_mutex) = false;
    // The handed result, until the thread takes it.
    const IpsResultCallback *m_callback GUARDED_BY(m_mutex) = nullptr;
    ImageEnhanceServerRet *m_ret GUARDED_BY(m_mutex) = nullptr;
    uint64_t m_handedCount GUARDED_BY(m_mutex) = 0;
    uint64_t m_deliveredCount GUARDED_BY(m_mutex) = 0;
    pthread_t m_thread GUARDED_BY(m_mutex) = {};
};

}  // namespace ImageEnhance
