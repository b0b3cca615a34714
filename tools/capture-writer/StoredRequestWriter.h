#pragma once

// The one writer of stored requests for the tools (the capture writer and
// stage-write): it writes the files of one request under the device root,
// each new and whole or not at all. A file appears under its name only once
// it is whole, so a writer killed midway never leaves a half-written record
// or buffer for the store, and a name that is taken is an error: it never
// replaces a file it did not make. Unless Keep is called, the files it
// wrote are removed again when it goes, so a request that fails midway
// leaves nothing behind. Callers write the extra buffers first and the
// record last: once the record is there, everything it names is too.

#include <cstdint>
#include <string>
#include <vector>

namespace capturewriter {

class StoredRequestWriter {
public:
    StoredRequestWriter() = default;
    ~StoredRequestWriter();
    StoredRequestWriter(const StoredRequestWriter &) = delete;
    StoredRequestWriter &operator=(const StoredRequestWriter &) = delete;

    // A new file at a device path holding exactly `content` (a serialized
    // frame stream, a stored file), its directories created; false with
    // Error() saying why, the path included.
    bool WriteFile(const std::string &devicePath, const std::string &content);
    // A new stored file holding `payload` in the stored-file wrapper.
    bool WriteStored(const std::string &devicePath, const std::string &payload);
    // The request is whole: its files stay.
    void Keep() { m_keep = true; }

    // Device paths of the files written, in order.
    const std::vector<std::string> &Files() const { return m_files; }
    uint64_t Bytes() const { return m_bytes; }
    const std::string &Error() const { return m_error; }

private:
    std::vector<std::string> m_files;
    uint64_t m_bytes = 0;
    std::string m_error;
    bool m_keep = false;
};

}  // namespace capturewriter
