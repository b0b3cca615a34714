#pragma once

// Where the run loop stores its captures: the capture path of the host,
// which writes a capture request record and its extra buffers (the frames)
// into the stage directories of a device root.

#include <cstdint>
#include <string>

namespace enhancehost {

class SyntheticScene;

class ICaptureStore {
public:
    virtual ~ICaptureStore() = default;
    // Stores capture requestId made of the noisy frames 0..frames-1 of
    // capture requestId of scene under the device root; 0, or -1 with error
    // set. Nothing is left behind on failure.
    virtual int32_t Store(const std::string &root, uint64_t requestId, const SyntheticScene &scene, uint32_t frames,
                          std::string &error) = 0;
};

}  // namespace enhancehost
