// Fuzz target: the guard thermal node's text. The input is written as the
// node under a temporary device root and read by one poll of a fresh
// ThermalMonitor. Besides memory safety (the sanitizers) it checks that the
// poll succeeds, that the level stays within its four bits, that the status
// follows the level, that a status change is reported exactly once, and
// that a text without the node's prefix changes nothing.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/ThermalMonitor.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Parameter.h"

namespace {

// The part of the node a poll reads: at most 31 bytes, up to the first NUL.
std::string_view ReadPart(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size < 31 ? size : 31);
    return text.substr(0, text.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::FuzzRoot::Get();
    // The monitor reads its debug switch; it stays off.
    platform::Parameters::Clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::FuzzRoot::Get().WriteFile(ThermalMonitor::THERMAL_NODE_PATH, data, size);
    ThermalMonitor monitor;
    uint32_t reported = 0;
    uint32_t lastReported = ThermalMonitor::THERMAL_STATUS_NORMAL;
    monitor.RegisterThermalStatusCallBack([&reported, &lastReported](uint32_t status) {
        ++reported;
        lastReported = status;
    });
    if (monitor.PollThermalLevel() != 0) {
        std::abort();
    }
    const uint32_t level = monitor.GetThermalLevel();
    const uint32_t status = monitor.GetThermalStatus();
    const uint32_t expected = level >= ThermalMonitor::HIGH_THERMAL_LEVEL ? ThermalMonitor::THERMAL_STATUS_HIGH
                                                                          : ThermalMonitor::THERMAL_STATUS_NORMAL;
    if (level > 15 || status != expected) {
        std::abort();
    }
    if (reported != (status == ThermalMonitor::THERMAL_STATUS_NORMAL ? 0u : 1u) || lastReported != status) {
        std::abort();
    }
    // The format's blank matches any run of white space (none too), so only
    // the two words around it are certain to be there.
    const std::string_view text = ReadPart(data, size);
    if (level != 0 && (text.substr(0, 5) != "guard" || text.find("thermal:[") == std::string_view::npos)) {
        std::abort();
    }
    return 0;
}
