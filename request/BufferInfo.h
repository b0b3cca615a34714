#pragma once

// What the request store loads from a stored file and what one loaded file
// is: the payload of a record or extra buffer file, held in a camera buffer.

#include <cstdint>
#include <memory>
#include <string>

namespace YxCamera {
class ICameraBuffer;
}

// The directory to load from and the tag given to the camera buffer.
struct LoadBufferInfo {
    std::string path;
    std::string name;
};

// One loaded stored file. `addr` points to the payload inside `buffer` and
// stays valid while `buffer` lives; it lies as far past a page boundary as
// the payload lies into its file (the length field's 8 bytes), so the file's
// pages are read into whole buffer pages.
struct BufferInfo {
    std::string name;
    void *addr = nullptr;
    uint64_t size = 0;
    // The payload's device address in the camera buffer; kept for host components.
    uint64_t phyAddr = 0;
    uint64_t id = 0;
    std::shared_ptr<YxCamera::ICameraBuffer> buffer;
    // Length of the whole stored file when it was loaded, so that its size
    // need not be asked again.
    uint64_t fileLength = 0;
};
