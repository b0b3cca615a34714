#pragma once

// Checks a device root given to a tool on its command line. Every device
// path resolves under the root, so an empty root, or one that names the
// machine's own root directory, would put the tool's files into the
// machine's real /data, /sys and /vendor. The tools refuse both before they
// touch anything.

#include <string>

namespace capturewriter {

class DeviceRootArgument {
public:
    // True when root may serve as a device root; false with error set.
    static bool Check(const std::string &root, std::string &error);
};

}  // namespace capturewriter
