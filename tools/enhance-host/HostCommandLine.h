#pragma once

// Parses enhance-host's command line with CLI11 into HostOptions and checks
// what CLI11 cannot: the geometry against the pixel format, the thermal
// level, the number of images to remove against the number stored.

#include <string>

#include "tools/enhance-host/HostOptions.h"

namespace enhancehost {

class HostCommandLine {
public:
    enum class Result { RUN, HELP, USAGE_ERROR };

    // On RUN, options holds the parsed command line. On HELP, text is the
    // help to print on stdout; on USAGE_ERROR, text is the error to print on
    // stderr (a single line naming the offending option, then a hint).
    static Result Parse(int argc, const char *const *argv, HostOptions &options, std::string &text);

    // "640x480" -> 640, 480; false for anything else or a side outside 1..16384.
    static bool ParseSize(const std::string &text, uint32_t &width, uint32_t &height);
    // "normal" (0), "high" (8) or a level 0..15.
    static bool ParseThermal(const std::string &text, uint32_t &level);
    // A byte count with an optional K, M or G suffix (powers of 1024).
    static bool ParseBytes(const std::string &text, uint64_t &bytes);
};

}  // namespace enhancehost
