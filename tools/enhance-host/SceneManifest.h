#pragma once

// The scene a root's captures were made from, kept beside the stage
// directories ("enhance-host/scene.json" under the root), so that a later
// process run, after a restart or a crash, can rebuild the clean picture and
// measure what the server merged.

#include <cstdint>
#include <string>

#include "tools/enhance-host/SyntheticScene.h"

namespace enhancehost {

struct SceneManifestData {
    SceneSettings scene;
    uint32_t frames = 0;
};

class SceneManifest {
public:
    static constexpr const char *PATH = "/enhance-host/scene.json";

    // 0 or -1 with error set.
    static int32_t Write(const std::string &root, const SceneManifestData &data, std::string &error);
    // -1 with error set when the file is missing or not a manifest.
    static int32_t Read(const std::string &root, SceneManifestData &data, std::string &error);
};

}  // namespace enhancehost
