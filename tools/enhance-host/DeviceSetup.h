#pragma once

// The device root as enhance-host prepares it before the library is loaded:
// the conditions asked for on the command line (the guard thermal node, the
// stage size parameter) and the environment through which the library finds
// the root and the trace file.

#include <cstdint>
#include <string>

namespace enhancehost {

class DeviceSetup {
public:
    static constexpr const char *THERMAL_NODE = "/sys/bus/platform/drivers/velmor,camcfgdev/guard_thermal";
    static constexpr const char *PARAMETER_FILE = "/vendor/etc/param/image_enhance.para";
    // Where the stage directories of a device root live.
    static constexpr const char *STAGE_DIR = "/data/vendor/camera";
    // The guard thermal level from which the service holds images back.
    static constexpr uint32_t HOT_LEVEL = 4;
    static constexpr const char *STAGE_SIZE_KEY = "vendor.camera.debug.stage.maxsize";
    // The device directory the reference server hands each merged output
    // to, one file per output id in its stored frame format.
    static constexpr const char *OUTPUT_DIR_KEY = "vendor.camera.debug.ips.outputdir";
    static constexpr const char *OUTPUT_DIR = "/data/vendor/camera/enhance-host/outputs";

    // Writes the guard thermal node so that it reads level (0..15); 0 or -1
    // with error set.
    static int32_t WriteThermal(const std::string &root, uint32_t level, std::string &error);
    // Sets key=value in the root's parameter file, keeping its other lines;
    // 0 or -1 with error set.
    static int32_t SetParameter(const std::string &root, const std::string &key, const std::string &value,
                                std::string &error);
    // The stage size parameter counts whole GiB; -1 with error set for a
    // byte count that is not one.
    static int32_t CheckStorageLimit(uint64_t bytes, std::string &error);
    static int32_t SetStorageLimit(const std::string &root, uint64_t bytes, std::string &error);
    // Names the root (and the trace file, when not empty) to the library,
    // and quiets its log unless IPS_LOG_LEVEL is set already.
    static void ExportEnvironment(const std::string &root, const std::string &traceFile);
    // The thermal node's text for a level.
    static std::string ThermalText(uint32_t level);
};

}  // namespace enhancehost
