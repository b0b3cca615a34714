#pragma once

// The command line of enhance-host: the subcommand and its options, parsed
// and checked by HostCommandLine before anything touches a device root.

#include <cstdint>
#include <string>

namespace enhancehost {

enum class HostCommand { DEMO, CAPTURE, PROCESS, INSPECT };

enum class SceneFormat { GREY8, NV21 };

struct HostOptions {
    HostCommand command = HostCommand::DEMO;
    // Device root; empty for a demo means a fresh root under the build folder.
    std::string root;
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t frames = 8;  // frames per capture
    uint32_t count = 8;   // captures
    SceneFormat format = SceneFormat::GREY8;
    double noise = 12.0;  // standard deviation of the Gaussian noise, in grey levels
    uint64_t seed = 1;
    bool thermalSet = false;
    uint32_t thermalLevel = 0;  // guard thermal level 0..15; 4 and above is hot
    bool thermalAfterSet = false;
    uint32_t thermalAfter = 0;  // the level is written once this many results arrived
    bool interruptSet = false;
    uint32_t interruptAfter = 0;
    bool storageLimitSet = false;
    uint64_t storageLimit = 0;  // bytes
    uint32_t remove = 0;        // images removed instead of processed
    std::string trace;
    bool json = false;
    std::string library;           // libimage_enhance.so to load; empty means beside the program
    uint32_t deadlineSeconds = 0;  // 0: derived from the number of images
};

}  // namespace enhancehost
