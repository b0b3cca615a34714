#pragma once

// A mixed client and host load on the whole running service: client threads
// that call both front ends at random (seeded), a client callback that
// checks every final message against the ProcessImage calls still owed one,
// and the figures of a run. Shared by the stress test and its benchmark, so
// the figures are those of the load the test checks. Header-only and free of
// the test framework; the service must have been brought up (entry point and
// the host's Init) over the current device root before a run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/GenericFactory.h"
#include "device/ThermalMonitor.h"
#include "executor/handlers/RequestHandler.h"
#include "image_enhance/IImageEnhanceDpsCallback.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "platform/DeviceRoot.h"
#include "platform/ILogSink.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "tests/support/ThermalMonitorPeer.h"
#include "tools/capture-writer/CaptureWriter.h"

namespace stress {

// The trigger handler with the thermal re-check and the busy wait cut short,
// so that a hot device answers within milliseconds. Its name sorts before
// the product handler's, so the handler registry gives it the trigger
// commands of every service of the process.
class QuickRequestHandler : public RequestHandler {
public:
    static constexpr std::chrono::milliseconds WAIT{5};
    explicit QuickRequestHandler(const std::string &name) : RequestHandler(name, QuickWaits()) {}

private:
    static Waits QuickWaits()
    {
        Waits waits;
        waits.thermalRecheck = WAIT;
        waits.ipsBusy = WAIT;
        return waits;
    }
};
inline const int g_quickHandlerRegistered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<QuickRequestHandler>("QuickRequestHandler");

// Notes, for the thread that called ProcessImage, that the front end dropped
// the call as already processing (the line is written on the caller's
// thread). Every line is discarded, or appended to the file that
// IPS_STRESS_LOG names, for looking into a replayed run. Lives for the whole
// process, since a late thread may still write to it after it was taken out.
class DropSink : public platform::ILogSink {
public:
    static DropSink &Instance()
    {
        static DropSink *sink = new DropSink();
        return *sink;
    }
    void Write(const platform::LogRecord &record) override
    {
        if (m_file != nullptr) {
            platform::MutexLock lock(m_fileMutex);
            std::fwrite(record.text, 1, record.length, m_file);
            std::fputc('\n', m_file);
        }
        static const std::string DROP = " is processing, drop this request";
        const std::string message(record.text + record.prefixLength, record.length - record.prefixLength);
        if (message.size() > DROP.size() && message.compare(message.size() - DROP.size(), DROP.size(), DROP) == 0) {
            Dropped() = true;
        }
    }
    static bool &Dropped()
    {
        thread_local bool dropped = false;
        return dropped;
    }

private:
    DropSink()
    {
        const char *path = std::getenv("IPS_STRESS_LOG");
        m_file = path != nullptr && *path != '\0' ? std::fopen(path, "a") : nullptr;
    }

    std::FILE *m_file = nullptr;
    platform::Mutex m_fileMutex;
};

// Installs the drop sink at info level for its life, then puts back what was.
class ScopedDropSink {
public:
    ScopedDropSink() : m_sink(platform::Log::Sink()), m_threshold(platform::Log::Threshold())
    {
        platform::Log::SetSink(&DropSink::Instance());
        platform::Log::SetThreshold(platform::LOG_INFO);
    }
    ~ScopedDropSink()
    {
        platform::Log::SetThreshold(m_threshold);
        platform::Log::SetSink(m_sink);
    }
    ScopedDropSink(const ScopedDropSink &) = delete;
    ScopedDropSink &operator=(const ScopedDropSink &) = delete;

private:
    platform::ILogSink *m_sink;
    platform::LogLevel m_threshold;
};

// The client's callback. For each image it counts the ProcessImage calls
// that are owed a final message and the finals that came; a final for an
// image that is owed none is a violation (a second final, or one delivered
// after the last).
class LoadClient : public IImageEnhanceDpsCallback {
public:
    using Clock = std::chrono::steady_clock;

    void OnProcessDone(const std::string &imageId, uint64_t, bool) override { Final(imageId, true); }
    void OnStatusChanged(uint32_t) override { m_statusChanges.fetch_add(1); }
    void OnError(const std::string &imageId, int32_t code) override
    {
        {
            platform::MutexLock lock(m_mutex);
            ++m_errorCodes[code];
        }
        Final(imageId, false);
    }

    // Before the call: one more final owed, unless Dropped follows. A client
    // keeps only so many images in flight: first waits until fewer than
    // `limit` (0: no limit) are owed a final, or the timeout passed. Returns
    // the time the call is issued at, which Dropped names it by.
    Clock::time_point Issued(const std::string &imageId, uint64_t limit = 0,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        platform::MutexLock lock(m_mutex);
        const auto deadline = Clock::now() + timeout;
        while (limit != 0 && m_owedTotal >= limit) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                break;
            }
        }
        Image &image = m_images[imageId];
        ++image.owed;
        ++m_owedTotal;
        const Clock::time_point at = Clock::now();
        image.started.push_back(at);
        return at;
    }
    // The front end dropped the call issued at `at`.
    void Dropped(const std::string &imageId, Clock::time_point at)
    {
        platform::MutexLock lock(m_mutex);
        Image &image = m_images[imageId];
        --image.owed;
        --m_owedTotal;
        ++m_drops;
        auto it = std::find(image.started.rbegin(), image.started.rend(), at);
        if (it != image.started.rend()) {
            image.started.erase(std::next(it).base());
        }
        m_cond.NotifyAll();
    }

    // Waits until no image is owed a final; gives up once nothing has come
    // for `quiet`.
    bool WaitAllFinals(std::chrono::milliseconds quiet)
    {
        platform::MutexLock lock(m_mutex);
        uint64_t seen = m_finals;
        auto deadline = Clock::now() + quiet;
        while (m_owedTotal != 0) {
            if (!m_cond.WaitUntil(lock, deadline)) {
                if (m_finals == seen) {
                    return m_owedTotal == 0;
                }
                seen = m_finals;
                deadline = Clock::now() + quiet;
            }
        }
        return true;
    }

    struct Summary {
        uint64_t finals = 0;
        uint64_t done = 0;
        uint64_t drops = 0;
        uint64_t owed = 0;
        std::vector<std::string> violations;
        // Client error code to the number of errors with it.
        std::map<int32_t, uint64_t> errorCodes;
        std::vector<double> latenciesUs;
        Clock::time_point lastFinal;
    };
    Summary Summarize()
    {
        platform::MutexLock lock(m_mutex);
        Summary summary;
        summary.finals = m_finals;
        summary.done = m_done;
        summary.drops = m_drops;
        summary.owed = m_owedTotal;
        summary.violations = m_violations;
        summary.errorCodes = m_errorCodes;
        summary.latenciesUs = m_latenciesUs;
        summary.lastFinal = m_lastFinal;
        return summary;
    }
    uint64_t Finals()
    {
        platform::MutexLock lock(m_mutex);
        return m_finals;
    }

private:
    struct Image {
        int64_t owed = 0;
        std::deque<Clock::time_point> started;
    };

    void Final(const std::string &imageId, bool done)
    {
        const Clock::time_point now = Clock::now();
        platform::MutexLock lock(m_mutex);
        ++m_finals;
        m_done += done ? 1 : 0;
        m_lastFinal = now;
        Image &image = m_images[imageId];
        if (image.owed <= 0) {
            m_violations.push_back("final for image " + imageId + " that is owed none");
        } else {
            --image.owed;
            --m_owedTotal;
        }
        if (!image.started.empty()) {
            m_latenciesUs.push_back(std::chrono::duration<double, std::micro>(now - image.started.front()).count());
            image.started.pop_front();
        }
        m_cond.NotifyAll();
    }
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    std::map<std::string, Image> m_images GUARDED_BY(m_mutex);
    uint64_t m_owedTotal GUARDED_BY(m_mutex) = 0;
    uint64_t m_finals GUARDED_BY(m_mutex) = 0;
    uint64_t m_done GUARDED_BY(m_mutex) = 0;
    uint64_t m_drops GUARDED_BY(m_mutex) = 0;
    std::vector<std::string> m_violations GUARDED_BY(m_mutex);
    std::map<int32_t, uint64_t> m_errorCodes GUARDED_BY(m_mutex);
    std::vector<double> m_latenciesUs GUARDED_BY(m_mutex);
    Clock::time_point m_lastFinal GUARDED_BY(m_mutex);
    std::atomic<uint64_t> m_statusChanges{0};
};

struct LoadOptions {
    uint32_t threads = 8;
    uint32_t calls = 10000;
    uint32_t seed = 1;
    // Captures stored before the load; the load stores more.
    uint32_t initialCaptures = 16;
    // Ids of the run's captures start here; devices are firstDevice and the
    // next devices - 1.
    uint64_t firstRequestId = 1;
    int32_t firstDevice = 0;
    int32_t devices = 4;
    uint32_t frames = 2;
    // Weights of the operations, in the order of LoadOp. Interrupts are rare:
    // calls come much faster than images run, and each one aborts every
    // image queued.
    std::vector<uint32_t> weights = {400, 80, 30, 2, 100, 50, 140, 40, 80};
    // Images in flight at most, over all client threads; 0 for no limit.
    uint64_t maxInFlight = 16;
    // The wait for the finals owed gives up once none has come for this long.
    std::chrono::milliseconds finalsQuiet{30000};
};

enum LoadOp : uint32_t {
    PROCESS_IMAGE = 0,
    DPS_REMOVE_IMAGE,
    IPS_REMOVE_IMAGE,
    INTERRUPT,
    GET_PENDING_IMAGES,
    SET_DPS_ALIVE,
    NOTIFY_REQUEST_DONE,
    THERMAL_FLIP,
    SET_IPS_BUSY,
    OP_COUNT,
};

struct LoadResult {
    uint64_t calls = 0;
    uint64_t processCalls = 0;
    uint64_t opCounts[OP_COUNT] = {};
    uint64_t failedWrites = 0;
    // From the first call until the last final.
    double seconds = 0;
    bool allFinals = false;
    LoadClient::Summary summary;

    double Percentile(double p) const
    {
        if (summary.latenciesUs.empty()) {
            return 0;
        }
        std::vector<double> sorted = summary.latenciesUs;
        std::sort(sorted.begin(), sorted.end());
        const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
        return sorted[index];
    }
};

// One run of the load: the captures stored first, the client threads, then
// the wait for every final owed.
class ServiceLoad {
public:
    ServiceLoad(LoadOptions options, std::shared_ptr<LoadClient> client)
        : m_options(std::move(options)), m_client(std::move(client)), m_nextId(m_options.firstRequestId)
    {
    }

    LoadResult Run()
    {
        LoadResult result;
        for (uint32_t i = 0; i < m_options.initialCaptures; ++i) {
            (void)StoreCapture();
        }
        std::atomic<uint32_t> nextCall{0};
        std::vector<LoadResult> perThread(m_options.threads);
        const auto begin = LoadClient::Clock::now();
        {
            ScopedDropSink dropSink;
            std::vector<std::thread> threads;
            for (uint32_t t = 0; t < m_options.threads; ++t) {
                threads.emplace_back([this, t, &nextCall, &perThread]() {
                    std::mt19937 random(m_options.seed * 7919u + t);
                    while (nextCall.fetch_add(1) < m_options.calls) {
                        OneCall(random, perThread[t]);
                    }
                });
            }
            for (std::thread &thread : threads) {
                thread.join();
            }
        }
        for (const LoadResult &part : perThread) {
            result.calls += part.calls;
            result.processCalls += part.processCalls;
            result.failedWrites += part.failedWrites;
            for (uint32_t op = 0; op < OP_COUNT; ++op) {
                result.opCounts[op] += part.opCounts[op];
            }
        }
        // A hot device would keep the last images from running.
        if (m_options.weights.size() > THERMAL_FLIP && m_options.weights[THERMAL_FLIP] != 0) {
            SetThermal(false);
        }
        result.allFinals = m_client->WaitAllFinals(m_options.finalsQuiet);
        result.summary = m_client->Summarize();
        const auto end = std::max(result.summary.lastFinal, begin);
        result.seconds = std::chrono::duration<double>(end - begin).count();
        return result;
    }

    // Writes the thermal node as the guard does (whole, by rename) and waits
    // until the monitor has read it.
    static void WriteThermalNode(bool hot)
    {
        const std::string node = platform::DeviceRoot::Resolve(ThermalMonitor::THERMAL_NODE_PATH);
        const std::string temp = node + ".new";
        std::FILE *file = std::fopen(temp.c_str(), "w");
        if (file == nullptr) {
            return;
        }
        std::fputs(hot ? "guard thermal:[64]\n" : "guard thermal:[0]\n", file);
        std::fclose(file);
        std::rename(temp.c_str(), node.c_str());
        ThermalMonitor &monitor = ThermalMonitor::GetInstance();
        (void)testsupport::ThermalMonitorPeer::PollAndWait(monitor, std::chrono::seconds(10));
    }

private:
    void OneCall(std::mt19937 &random, LoadResult &result)
    {
        std::discrete_distribution<uint32_t> pick(m_options.weights.begin(), m_options.weights.end());
        const uint32_t op = pick(random);
        ++result.calls;
        ++result.opCounts[op];
        ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
        ImageEnhanceIps &ips = ImageEnhanceIps::GetInstance();
        switch (op) {
            case PROCESS_IMAGE: {
                const std::string imageId = std::to_string(AnyId(random));
                const auto at = m_client->Issued(imageId, m_options.maxInFlight);
                DropSink::Dropped() = false;
                dps.ProcessImage(imageId);
                if (DropSink::Dropped()) {
                    m_client->Dropped(imageId, at);
                }
                ++result.processCalls;
                break;
            }
            case DPS_REMOVE_IMAGE:
                dps.RemoveImage(std::to_string(AnyId(random)));
                break;
            case IPS_REMOVE_IMAGE:
                ips.RemoveImage(AnyId(random));
                break;
            case INTERRUPT:
                dps.Interrupt();
                break;
            case GET_PENDING_IMAGES: {
                std::vector<std::string> images;
                dps.GetPendingImages(images);
                break;
            }
            case SET_DPS_ALIVE:
                dps.SetDpsAlive(random() % 2 == 0);
                break;
            case NOTIFY_REQUEST_DONE:
                if (!StoreCapture()) {
                    ++result.failedWrites;
                }
                break;
            case THERMAL_FLIP:
                SetThermal(random() % 2 == 0);
                break;
            default:
                ips.SetIpsBusyFlag(random() % 2 == 0);
                break;
        }
    }

    // A capture written as the host writes one, then announced.
    bool StoreCapture()
    {
        capturewriter::CaptureOptions options;
        options.requestId = m_nextId.fetch_add(1);
        options.deviceId = m_options.firstDevice + static_cast<int32_t>(options.requestId % m_options.devices);
        options.frameCount = m_options.frames;
        options.width = 64;
        options.height = 48;
        options.format = ImageEnhance::IpsPixelFormat::GREY8;
        options.extraKinds = {1};
        options.extraSize = 64;
        options.seed = static_cast<uint32_t>(options.requestId);
        capturewriter::WrittenCapture written;
        if (capturewriter::CaptureWriter::Write(options, written) != 0) {
            return false;
        }
        ImageEnhanceIps::GetInstance().NotifyRequestDone(options.requestId);
        return true;
    }

    // Any id the run has used, stored, removed or being written.
    uint64_t AnyId(std::mt19937 &random) const
    {
        const uint64_t span = m_nextId.load() - m_options.firstRequestId;
        return m_options.firstRequestId + (span == 0 ? 0 : random() % span);
    }

    void SetThermal(bool hot)
    {
        platform::MutexLock lock(m_thermalMutex);
        WriteThermalNode(hot);
    }

    const LoadOptions m_options;
    std::shared_ptr<LoadClient> m_client;
    std::atomic<uint64_t> m_nextId;
    platform::Mutex m_thermalMutex;
};

}  // namespace stress
