#pragma once

// The host's capture path for enhance-host: stores each capture with the
// capture writer, the frames being the scene's noisy frames.

#include "tools/enhance-host/ICaptureStore.h"

namespace enhancehost {

class CaptureWriterStore : public ICaptureStore {
public:
    int32_t Store(const std::string &root, uint64_t requestId, const SyntheticScene &scene, uint32_t frames,
                  std::string &error) override;
};

}  // namespace enhancehost
