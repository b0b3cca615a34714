// The smallest complete camera host of libimage_enhance.so: brings the
// service up, stores one capture (the stage files in capture/, two 16x16
// grey frames), asks for it to be processed, waits for its final callback,
// removes it and ends.
//
//   minimal-host ROOT [CAPTURE_DIR]
//
// ROOT is the device root: every device path of the service lies under it,
// so nothing touches the real /data, /sys or /dev. Exit status 0 when the
// image was processed and removed.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// The installed headers, found through find_package(image_enhance).
#include <image_enhance/IImageEnhanceDpsCallback.h>
#include <image_enhance/IImageEnhanceIpsListener.h>
#include <image_enhance/ImageEnhanceDps.h>
#include <image_enhance/ImageEnhanceIps.h>
#include <image_enhance/ImageEnhanceServer.h>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t REQUEST_ID = 20261226093015123ULL;
constexpr auto DEADLINE = std::chrono::seconds(30);
const char *const STAGE_DIR = "data/vendor/camera/ppdatas";

// The client's side: remembers the one final callback of the image.
class Client : public IImageEnhanceDpsCallback {
public:
    void OnProcessDone(const std::string &imageId, uint64_t result, bool degraded) override
    {
        std::printf("done %s: output %llu%s\n", imageId.c_str(), static_cast<unsigned long long>(result),
                    degraded ? " (degraded)" : "");
        Finish(true);
    }

    void OnStatusChanged(uint32_t status) override { std::printf("service status %u\n", status); }

    void OnError(const std::string &imageId, int32_t code) override
    {
        std::printf("error %s: code %d\n", imageId.c_str(), code);
        Finish(false);
    }

    // False when no final callback came before the deadline.
    bool WaitForFinal(bool &done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cond.wait_for(lock, DEADLINE, [this] { return m_finished; })) {
            return false;
        }
        done = m_done;
        return true;
    }

private:
    void Finish(bool done)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
            m_done = done;
        }
        m_cond.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_finished = false;
    bool m_done = false;
};

// The capture side's listener.
class Listener : public IImageEnhanceIpsListener {
public:
    void OnFlashStateChanged(QIRReqType, uint32_t status) override { std::printf("storage status %u\n", status); }
    void OnDeferProcSvrChanged(uint32_t status) override { std::printf("client present %u\n", status); }
};

// Stores the capture as the capture path does: extra buffers first, the
// record that names them last.
bool StoreCapture(const fs::path &root, const fs::path &capture)
{
    const fs::path stage = root / STAGE_DIR;
    std::error_code ec;
    for (const char *dir : {"extra", "request"}) {
        for (const fs::directory_entry &entry : fs::directory_iterator(capture / dir, ec)) {
            fs::copy_file(entry.path(), stage / dir / entry.path().filename(), ec);
            if (ec) {
                std::fprintf(stderr, "cannot store %s: %s\n", entry.path().c_str(), ec.message().c_str());
                return false;
            }
        }
        if (ec) {
            std::fprintf(stderr, "cannot read %s: %s\n", (capture / dir).c_str(), ec.message().c_str());
            return false;
        }
    }
    return true;
}

bool IsPending(ImageEnhanceDps &dps, const std::string &imageId)
{
    std::vector<std::string> images;
    dps.GetPendingImages(images);
    for (const std::string &image : images) {
        if (image == imageId) {
            return true;
        }
    }
    return false;
}

// Removal runs on the service's worker after RemoveImage returns and sends
// the client nothing, so the host looks at the pending list until the image
// has left it.
bool WaitRemoved(ImageEnhanceDps &dps, const std::string &imageId)
{
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (IsPending(dps, imageId)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s ROOT [CAPTURE_DIR]\n", argv[0]);
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]);
    const fs::path capture = argc == 3 ? fs::path(argv[2]) : fs::path(MINIMAL_HOST_CAPTURE_DIR);
    // Read by the service on first use, so set before the first call; no
    // thread runs yet.
    setenv("IPS_DEVICE_ROOT", root.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)

    // Bring-up: the service, then both sides' interfaces, then the capture
    // side's start (loads the server, finds stored requests), then the client.
    InitImageEnhanceService();
    ImageEnhanceIps &ips = ImageEnhanceIps::GetInstance();
    ImageEnhanceDps &dps = *GetImageEnhanceDps();
    auto client = std::make_shared<Client>();
    ips.RegisterListener(std::make_shared<Listener>());
    dps.RegisterCallback(client);
    ips.Init();
    dps.SetDpsAlive(true);

    if (!StoreCapture(root, capture)) {
        return 1;
    }
    ips.NotifyRequestDone(REQUEST_ID);

    const std::string imageId = std::to_string(REQUEST_ID);
    dps.ProcessImage(imageId);
    bool done = false;
    if (!client->WaitForFinal(done)) {
        std::fprintf(stderr, "no final callback for %s within %lld s\n", imageId.c_str(),
                     static_cast<long long>(DEADLINE.count()));
        return 1;
    }
    dps.RemoveImage(imageId);
    if (!WaitRemoved(dps, imageId)) {
        std::fprintf(stderr, "%s still stored after %lld s\n", imageId.c_str(),
                     static_cast<long long>(DEADLINE.count()));
        return 1;
    }
    std::printf("removed %s\n", imageId.c_str());
    // Shut down: the service needs no stop call; the host just ends.
    return done ? 0 : 1;
}
