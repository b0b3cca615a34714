#pragma once

// Reading the stored-file wrapper of stage files: an 8-byte little-endian
// payload length N, then N bytes of payload; bytes after it are ignored.

#include <cstdint>
#include <string>
#include <vector>

namespace inspect {

// Reads the payload of a stored file. A file is valid only when it is not
// empty, N is not 0 and N is smaller than the file length; a payload that
// the file does not wholly hold is damaged too. On failure `reason` says
// why and `payload` is empty. Never allocates more than the file holds.
bool ReadStoredFile(const std::string &path, std::vector<uint8_t> &payload, std::string &reason);

}  // namespace inspect
