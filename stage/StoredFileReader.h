#pragma once

// Reader of the stored-file wrapper around every stage record and extra
// buffer file: an 8-byte little-endian payload length N, then N payload
// bytes; whatever follows the payload is ignored. The request store,
// stage-inspect, the fuzz targets and the tests read whole stage files with
// it; FrameBlockReader reads the same wrapper around each block of a
// serialized frame data file, with DecodeLength. StoredFileWriter writes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegularFile.h"

namespace yx {

class StoredFileReader {
public:
    static constexpr uint64_t LENGTH_BYTES = 8;

    enum class Status {
        VALID,
        NOT_OPENED,             // missing, unreadable, a link or not a regular file
        EMPTY,                  // a file of 0 bytes
        SHORT_LENGTH,           // fewer than 8 bytes
        ZERO_LENGTH,            // N is 0
        LENGTH_NOT_BELOW_FILE,  // N is not smaller than the file length
        PAYLOAD_BEYOND_FILE,    // the file does not hold all N payload bytes
    };

    // Opens a host path through platform::RegularFile (never blocks, refuses
    // a link and what is not a regular file) and checks the stored length against the
    // file's size. Allocates nothing.
    static StoredFileReader Open(const std::string &hostPath);

    Status GetStatus() const { return m_status; }
    bool IsValid() const { return m_status == Status::VALID; }
    bool IsOpen() const { return m_file.IsOpen(); }
    // Size of the opened file; 0 when it was not opened.
    uint64_t FileLength() const { return m_file.Size(); }
    // N as stored; 0 when the file is too short to hold it.
    uint64_t PayloadLength() const { return m_payloadLength; }

    // Reads the N payload bytes of a valid file into `dst`; false when the
    // file is not valid or the read comes up short (the file shrank), with
    // the bytes read in `readBytes`.
    bool ReadPayload(void *dst, size_t &readBytes) const;
    // The same into a vector sized to N; empty on failure.
    bool ReadPayload(std::vector<uint8_t> &payload) const;

    // Why the file is refused, in words; empty for a valid file.
    std::string Reason() const;

    // The length field at the start of `bytes` (at least LENGTH_BYTES of them).
    static uint64_t DecodeLength(const uint8_t *bytes);

private:
    StoredFileReader(const std::string &hostPath, platform::RegularFile file);

    // The first bytes of the file, read with the length field in one call:
    // a small record is then read whole by the open.
    static constexpr size_t HEAD_BYTES = 4096;

    std::string m_path;
    platform::RegularFile m_file;
    Status m_status = Status::NOT_OPENED;
    uint64_t m_payloadLength = 0;
    size_t m_headLength = 0;
    std::array<uint8_t, HEAD_BYTES> m_head;
};

}  // namespace yx
