/*
 * Keeps one process-wide root prefix behind a mutex and puts it in front of device paths. The
 * first call of any method creates the state from the environment; a later Set replaces that
 * value.
 */
#include "platform/DeviceRoot.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

struct RootState {
    std::mutex mutex;
    std::string root;
};

RootState &State()
{
    static RootState *state = [] {
        auto *s = new RootState();  // never destroyed: used by threads that outlive main
        const char *env = std::getenv("IPS_DEVICE_ROOT");
        if (env != nullptr) {
            s->root = env;
            // Device paths bring their own leading slash, so "/tmp/root//" is cut to "/tmp/root",
            // and "/" becomes the empty root.
            while (!s->root.empty() && s->root.back() == '/') {
                s->root.pop_back();
            }
        }
        return s;
    }();
    return *state;
}

}  // namespace

std::string DeviceRoot::Get()
{
    RootState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.root;
}

void DeviceRoot::Set(const std::string &root)
{
    RootState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.root = root;
    while (!state.root.empty() && state.root.back() == '/') {
        state.root.pop_back();
    }
}

std::string DeviceRoot::Resolve(const std::string &devicePath)
{
    // Plain concatenation: root "/tmp/root" and "/dev/x" give "/tmp/root/dev/x".
    return Get() + devicePath;
}

}  // namespace platform
