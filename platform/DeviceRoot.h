#pragma once

#include <string>

namespace platform {

// Every fixed device path of the system ("/data/vendor/camera/...",
// "/sys/bus/...", "/dev/cpuctl/...", "/chip_prod/...") is resolved against
// the device root before it reaches the operating system. The root is empty
// on a device; it comes from the environment variable IPS_DEVICE_ROOT, read
// once on first use, and tests and the host program may set it themselves.
class DeviceRoot {
public:
    static std::string Get();
    static void Set(const std::string &root);
    // The root followed by the device path.
    static std::string Resolve(const std::string &devicePath);
};

}  // namespace platform
