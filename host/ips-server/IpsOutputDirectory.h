#pragma once

// Hands merged outputs to a directory of the host's choosing: when the
// parameter "vendor.camera.debug.ips.outputdir" names a device directory,
// each output is written there as a file named by its output id, in the
// stored frame format, before its result record goes out. Unset, nothing is
// written and outputs stay in memory only.

#include <cstdint>

namespace ImageEnhance {

struct IpsOutput;

class IpsOutputDirectory {
public:
    static constexpr const char *DIR_KEY = "vendor.camera.debug.ips.outputdir";

    // Writes output as <dir>/<output.id>; false (with an error line) when a
    // named directory is not one or the file cannot be written, true
    // otherwise, also when no directory is named.
    static bool Hand(const IpsOutput &output);
};

}  // namespace ImageEnhance
