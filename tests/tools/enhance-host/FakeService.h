/*
 * Stands in for the service, the capture store and the merged outputs, so that a host run can be
 * driven and observed in-process. An id reported through NotifyRequestDone joins the stored list,
 * GetPendingImages hands that list out, and ProcessImage queues an id for the worker, which
 * answers through the registered callback. Both front ends and the service write to one log, so
 * the order of calls across them can be compared. Scripts and switches are read without a common
 * lock and have to be set before the run starts.
 */
#pragma once

// A fake service behind the public front-end classes: front ends that
// log every call in order and answer ProcessImage on a worker thread of
// their own, image by image, as the script says.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <image_enhance/ImageEnhanceDps.h>
#include <image_enhance/ImageEnhanceIps.h>

#include "tools/enhance-host/ICaptureStore.h"
#include "tools/enhance-host/IEnhanceService.h"
#include "tools/enhance-host/IMergedOutputs.h"
#include "tools/enhance-host/SyntheticScene.h"

namespace enhancehost {

// Takes entries from several threads; the order of entries is the order in which they got the
// mutex.
class CallLog {
public:
    void Add(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so the caller can go through it while other threads keep adding.
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The result value of every done callback of the fake.
constexpr uint64_t DONE_RESULT = 7;

// What the fake answers to ProcessImage of an image.
enum class Answer {
    DONE,
    ERROR,   // OnError with the scripted code
    SILENT,  // no callback at all
    HOLD,    // nothing until Interrupt, then OnError 5 (abort)
};

// The code is used only with ERROR; HOLD has its fixed code, and the other answers ignore it.
struct Script {
    Answer answer = Answer::DONE;
    int32_t code = 0;
};

class FakeDps : public ImageEnhanceDps {
public:
    explicit FakeDps(CallLog &log) : m_log(log), m_worker([this] { Work(); }) {}
    // The flag is set under the mutex so that the worker cannot miss it between testing its
    // condition and going to sleep. Images still queued get no answer, and a callback in progress
    // is waited for by the join.
    ~FakeDps() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }

    // Inside this class the method's name hides the struct's, hence the qualified type here and in
    // Work.
    void Script(const std::string &imageId, enhancehost::Script script) { m_scripts[imageId] = script; }
    void AddStored(const std::string &imageId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stored.push_back(imageId);
    }
    std::vector<uint32_t> m_statusesOnAlive;  // set before the run
    bool m_keepRemoved = false;               // set before the run

    void RegisterCallback(std::shared_ptr<IImageEnhanceDpsCallback> callback) override
    {
        m_log.Add("Dps.RegisterCallback");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callback = std::move(callback);
    }
    // Re-reports the scripted status, as the service re-reports its thermal state.
    void SetDpsAlive(bool alive) override
    {
        // A bool is logged as a digit, so SetDpsAlive(true) gives "Dps.SetDpsAlive 1". The
        // statuses are reported on the caller's thread before this returns, for false as well as
        // true, and need a registered callback.
        m_log.Add("Dps.SetDpsAlive " + std::to_string(alive));
        for (uint32_t status : m_statusesOnAlive) {
            Callback()->OnStatusChanged(status);
        }
    }
    void GetPendingImages(std::vector<std::string> &images) override
    {
        m_log.Add("Dps.GetPendingImages");
        std::lock_guard<std::mutex> lock(m_mutex);
        // Appends to what the caller passed in and keeps the order in which the images were
        // stored.
        images.insert(images.end(), m_stored.begin(), m_stored.end());
    }
    void ProcessImage(const std::string &imageId) override
    {
        m_log.Add("Dps.ProcessImage " + imageId);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ids are neither checked against the stored list nor deduplicated: an id queued twice is
        // answered twice.
        m_queue.push_back(imageId);
        m_wake.notify_all();
    }
    // The image leaves the stored list at once, unless the fake keeps them.
    void RemoveImage(const std::string &imageId) override
    {
        m_log.Add("Dps.RemoveImage " + imageId);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the stored list changes. An image already queued still gets its answer.
        if (!m_keepRemoved) {
            m_stored.erase(std::remove(m_stored.begin(), m_stored.end(), imageId), m_stored.end());
        }
    }
    void Interrupt() override
    {
        m_log.Add("Dps.Interrupt");
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stays set for the life of the fake, and Reset does not clear it, so a HOLD image that
        // comes up after an interrupt is answered with the abort at once.
        m_interrupted = true;
        m_wake.notify_all();
    }
    void Reset() override { m_log.Add("Dps.Reset"); }
    void SetExecutionMode(ImageEnhanceExecutionMode mode) override
    {
        m_log.Add("Dps.SetExecutionMode " + std::to_string(mode));
    }

private:
    std::shared_ptr<IImageEnhanceDpsCallback> Callback()
    {
        // Copies the pointer under the lock and releases it before the caller uses it, so the
        // callback can call back into this object.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callback;
    }

    // Takes one image at a time from the front of the queue; the lock is held except while a
    // callback runs.
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Stopping comes before queued work, so destruction does not drain the queue.
            if (m_stop) {
                return;
            }
            std::string imageId = m_queue.front();
            // An image without a script is answered as DONE. Testing with count first keeps the
            // lookup from inserting an entry.
            enhancehost::Script script = m_scripts.count(imageId) != 0 ? m_scripts[imageId] : enhancehost::Script();
            if (script.answer == Answer::HOLD) {
                // The held image stays at the front, so those behind it wait too. A further
                // ProcessImage wakes this wait, but the condition is still false and it sleeps
                // again.
                m_wake.wait(lock, [this] { return m_stop || m_interrupted; });
                if (m_stop) {
                    return;
                }
            }
            m_queue.pop_front();
            std::shared_ptr<IImageEnhanceDpsCallback> callback = m_callback;
            // The mutex is not recursive: a callback that calls ProcessImage or RemoveImage would
            // deadlock if it were still held.
            lock.unlock();
            switch (script.answer) {
                case Answer::DONE:
                    callback->OnProcessDone(imageId, DONE_RESULT, false);
                    break;
                case Answer::ERROR:
                    callback->OnError(imageId, script.code);
                    break;
                case Answer::HOLD:
                    callback->OnError(imageId, 5);
                    break;
                case Answer::SILENT:
                    break;
            }
            lock.lock();
        }
    }

    CallLog &m_log;
    std::map<std::string, enhancehost::Script> m_scripts;  // set before the run
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<IImageEnhanceDpsCallback> m_callback;
    std::vector<std::string> m_stored;
    std::deque<std::string> m_queue;
    bool m_interrupted = false;
    bool m_stop = false;
    // Declared last so that it starts after the mutex, condition and queue that Work uses have
    // been constructed.
    std::thread m_worker;
};

class FakeIps : public ImageEnhanceIps {
public:
    FakeIps(CallLog &log, FakeDps &dps) : m_log(log), m_dps(dps) {}

    void Init() override
    {
        m_log.Add("Ips.Init");
        // The state is reported during Init itself, so a listener registered later does not hear
        // it.
        if (m_listener != nullptr) {
            m_listener->OnFlashStateChanged(QIRReqType::CAP, 0);
        }
    }
    void RegisterListener(std::shared_ptr<IImageEnhanceIpsListener> listener) override
    {
        m_log.Add("Ips.RegisterListener");
        m_listener = std::move(listener);
    }
    void NotifyRequestDone(uint64_t requestId) override
    {
        m_log.Add("Ips.NotifyRequestDone " + std::to_string(requestId));
        // The decimal text of the number is the image id on the other front end: request 42
        // becomes stored image "42".
        m_dps.AddStored(std::to_string(requestId));
    }
    void RemoveImage(uint64_t requestId) override { m_log.Add("Ips.RemoveImage " + std::to_string(requestId)); }
    void SetIpsBusyFlag(bool busy) override { m_log.Add("Ips.SetIpsBusyFlag " + std::to_string(busy)); }

private:
    CallLog &m_log;
    FakeDps &m_dps;
    std::shared_ptr<IImageEnhanceIpsListener> m_listener;
};

class FakeService : public IEnhanceService {
public:
    FakeService() : m_dps(m_log), m_ips(m_log, m_dps) {}

    void InitService() override { m_log.Add("InitService"); }
    ImageEnhanceIps *Ips() override { return m_withFrontEnds ? &m_ips : nullptr; }
    ImageEnhanceDps *Dps() override { return m_withFrontEnds ? &m_dps : nullptr; }

    // Declared before the front ends, which hold references to it; destruction runs in reverse, so
    // the worker is joined while the log still exists.
    CallLog m_log;
    FakeDps m_dps;
    FakeIps m_ips;
    // When false, both getters return null, as from a service that offers no front ends.
    bool m_withFrontEnds = true;
};

class FakeCaptureStore : public ICaptureStore {
public:
    int32_t Store(const std::string &root, uint64_t requestId, const SyntheticScene &, uint32_t frames,
                  std::string &error) override
    {
        // A failing id leaves no record; a stored one is recorded as root, id and frame count,
        // such as "/r:5:4".
        if (requestId == m_failOn) {
            error = "disk on fire";
            return -1;
        }
        m_stored.push_back(root + ":" + std::to_string(requestId) + ":" + std::to_string(frames));
        return 0;
    }

    uint64_t m_failOn = UINT64_MAX;
    std::vector<std::string> m_stored;
};

// Hands the clean scene as every merged result, or nothing for one id.
class FakeMergedOutputs : public IMergedOutputs {
public:
    explicit FakeMergedOutputs(const SyntheticScene &scene) : m_scene(scene) {}
    bool Read(uint64_t requestId, uint64_t result, HostImage &merged) override
    {
        // Any result other than the one the fake's done callback carries is refused, which shows
        // whether the caller passed that value on.
        if (requestId == m_missing || result != DONE_RESULT) {
            return false;
        }
        merged = m_scene.Clean();
        return true;
    }

    uint64_t m_missing = UINT64_MAX;

private:
    // Held by reference, so the scene has to outlive this object.
    const SyntheticScene &m_scene;
};

}  // namespace enhancehost
