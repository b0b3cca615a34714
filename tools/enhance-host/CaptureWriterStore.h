#pragma once

// The host's capture path for enhance-host: stores each capture with the
// capture writer, the frames being the scene's noisy frames. Buffer ids run
// on from above every extra buffer file the root held when the first capture
// went into it.

#include <cstdint>
#include <string>

#include "tools/enhance-host/ICaptureStore.h"

namespace enhancehost {

class CaptureWriterStore : public ICaptureStore {
public:
    int32_t Store(const std::string &root, uint64_t requestId, const SyntheticScene &scene, uint32_t frames,
                  std::string &error) override;

private:
    std::string m_root;
    uint64_t m_nextBufferId = 0;
};

}  // namespace enhancehost
