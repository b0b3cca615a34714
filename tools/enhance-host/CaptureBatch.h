#pragma once

// Stores a run's captures one after the other through the capture writer,
// with progress, stopping at the first that fails.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace enhancehost {

class ICaptureStore;
class SyntheticScene;

class CaptureBatch {
public:
    // 0, or -1 with error naming the capture; stored counts the captures
    // that made it either way.
    static int32_t Store(ICaptureStore &store, const std::string &root, const std::vector<uint64_t> &requestIds,
                         const SyntheticScene &scene, uint32_t frames, std::ostream &progress, bool terminal,
                         uint32_t &stored, std::string &error);
};

}  // namespace enhancehost
