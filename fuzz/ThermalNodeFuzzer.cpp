// Fuzz target: the guard thermal node's text. The input is written as the
// node under a temporary device root and read by one poll of a fresh
// ThermalMonitor. Besides memory safety (the sanitizers) it checks that the
// poll succeeds, that the level is the one a model of the node's format
// reads (both directions: a level the text does not hold is as wrong as a
// level that is missed), that the status follows the level and that a
// status change is reported exactly once. Its outcome: level and status.
//
// The model: of the first 31 bytes up to a NUL, "guard", any run of white
// space, "thermal:[", then optional white space and a decimal number with an
// optional sign, converted as strtoul converts it and cut to 32 bits; the
// level is bits 4..7 of that number, 0 when the text does not match.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/ThermalMonitor.h"
#include "fuzz/FuzzOutcome.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Parameter.h"

namespace {

// The part of the node a poll reads: at most 31 bytes, up to the first NUL.
std::string_view ReadPart(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size < 31 ? size : 31);
    return text.substr(0, text.find('\0'));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipBlanks(std::string_view text, size_t at)
{
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

uint32_t ModelLevel(std::string_view text)
{
    constexpr std::string_view GUARD = "guard";
    constexpr std::string_view THERMAL = "thermal:[";
    if (text.substr(0, GUARD.size()) != GUARD) {
        return 0;
    }
    size_t at = SkipBlanks(text, GUARD.size());
    if (text.substr(at, THERMAL.size()) != THERMAL) {
        return 0;
    }
    at = SkipBlanks(text, at + THERMAL.size());
    size_t end = at;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) {
        ++end;
    }
    const size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    if (end == digits) {
        return 0;
    }
    const std::string number(text.substr(at, end - at));
    const auto value = static_cast<uint32_t>(std::strtoul(number.c_str(), nullptr, 10));
    return (value >> 4) & 0xF;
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
    if (level != ModelLevel(ReadPart(data, size))) {
        std::abort();
    }
    fuzzsupport::Outcome() = "level " + std::to_string(level) + ", status " + std::to_string(status);
    return 0;
}
