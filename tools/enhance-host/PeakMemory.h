#pragma once

// The peak resident memory of this process, as the kernel counts it.

#include <cstdint>
#include <string>

namespace enhancehost {

class PeakMemory {
public:
    // Bytes; VmHWM of /proc/self/status, else getrusage's ru_maxrss.
    static uint64_t Bytes();
    // The VmHWM line of a /proc/<pid>/status text in bytes; 0 when absent.
    static uint64_t ParseStatus(const std::string &status);
};

}  // namespace enhancehost
