/*
 * Reads the peak from the status text and falls back to getrusage when that yields zero; zero from
 * both means the peak is unknown.
 */
#include "tools/enhance-host/PeakMemory.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace enhancehost {

uint64_t PeakMemory::ParseStatus(const std::string &status)
{
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind("VmHWM:", 0) != 0) {
            continue;
        }
        std::istringstream fields(line.substr(6));
        uint64_t kib = 0;
        std::string unit;
        // A value of 2048 kB becomes 2097152 bytes; a missing number or another unit counts as
        // absent.
        if (fields >> kib >> unit && unit == "kB") {
            return kib * 1024;
        }
        return 0;
    }
    return 0;
}

uint64_t PeakMemory::Bytes()
{
    std::ifstream in("/proc/self/status");
    std::stringstream text;
    text << in.rdbuf();
    uint64_t bytes = ParseStatus(text.str());
    if (bytes != 0) {
        return bytes;
    }
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace enhancehost
