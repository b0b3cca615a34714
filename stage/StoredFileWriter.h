#pragma once

// Writer of the stored-file wrapper that StoredFileReader and
// FrameBlockReader read: the 8-byte little-endian payload length, then the
// payload. The system itself only reads stage files; the capture writer and
// stage-write, SerializeFrameWriter (for each frame block), the tests and
// the fuzz corpora write them with this.

#include <cstdint>
#include <string>

namespace yx {

class StoredFileWriter {
public:
    // The bytes of a stored file holding `payload`.
    static std::string Encode(const std::string &payload);
    // The same with any stored length, so that damaged files can be made too.
    static std::string EncodeWithLength(uint64_t storedLength, const std::string &payload);
};

}  // namespace yx
