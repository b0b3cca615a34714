/*
 * Opens a stored file, an 8-byte length N followed by the payload, and settles in the constructor
 * whether the two agree. The first bytes are kept in m_head, which supplies both the length and
 * the start of the payload, so a small file needs no second read. Both ReadPayload overloads
 * refuse a file that is not valid, and Reason puts the status into words.
 */
#include "stage/StoredFileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/ErrorText.h"

namespace yx {

StoredFileReader StoredFileReader::Open(const std::string &hostPath)
{
    return StoredFileReader(hostPath, platform::RegularFile::Open(hostPath));
}

StoredFileReader::StoredFileReader(const std::string &hostPath, platform::RegularFile file)
    : m_path(hostPath), m_file(std::move(file))
{
    if (!m_file.IsOpen()) {
        return;
    }
    const uint64_t fileLength = m_file.Size();
    m_headLength = static_cast<size_t>(std::min<uint64_t>(fileLength, HEAD_BYTES));
    // The order matters: the file is known to hold 8 bytes before the length is decoded or
    // subtracted from. For a 20-byte file, N from 1 to 12 is valid, 13 to 19 runs beyond the
    // payload, and 20 or more is not below the file length.
    if (fileLength == 0) {
        m_status = Status::EMPTY;
    } else if (fileLength < LENGTH_BYTES || !m_file.ReadAt(0, m_head.data(), m_headLength)) {
        m_headLength = 0;
        m_status = Status::SHORT_LENGTH;
    } else if ((m_payloadLength = DecodeLength(m_head.data())) == 0) {
        m_status = Status::ZERO_LENGTH;
    } else if (m_payloadLength >= fileLength) {
        m_status = Status::LENGTH_NOT_BELOW_FILE;
    } else if (m_payloadLength > fileLength - LENGTH_BYTES) {
        m_status = Status::PAYLOAD_BEYOND_FILE;
    } else {
        m_status = Status::VALID;
    }
}

uint64_t StoredFileReader::DecodeLength(const uint8_t *bytes)
{
    uint64_t value = 0;
    // Goes from the last byte to the first, since the lowest byte is stored first: 2C 01 and six
    // zeros give 0x012C, or 300, whatever the host's byte order.
    for (size_t i = LENGTH_BYTES; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

// The caller must provide room for all N bytes at dst. After a failed read, readBytes tells how
// many of them arrived.
bool StoredFileReader::ReadPayload(void *dst, size_t &readBytes) const
{
    readBytes = 0;
    if (!IsValid()) {
        return false;
    }
    const size_t payloadLength = static_cast<size_t>(m_payloadLength);
    // If the head held 64 bytes, 56 of them would be payload; with N at 100, the remaining 44
    // would be read from file offset 64.
    const size_t inHead = std::min(payloadLength, m_headLength - static_cast<size_t>(LENGTH_BYTES));
    std::memcpy(dst, m_head.data() + LENGTH_BYTES, inHead);
    readBytes = inHead;
    if (inHead == payloadLength) {
        return true;
    }
    size_t rest = 0;
    const bool complete =
        m_file.ReadAt(LENGTH_BYTES + inHead, static_cast<uint8_t *>(dst) + inHead, payloadLength - inHead, &rest);
    readBytes += rest;
    return complete;
}

bool StoredFileReader::ReadPayload(std::vector<uint8_t> &payload) const
{
    payload.clear();
    if (!IsValid()) {
        return false;
    }
    // N is bounded by the file's size here, never taken on trust.
    payload.resize(static_cast<size_t>(m_payloadLength));
    size_t readBytes = 0;
    if (!ReadPayload(payload.data(), readBytes)) {
        // A partial payload is dropped, so the vector holds either all N bytes or nothing.
        payload.clear();
        return false;
    }
    return true;
}

std::string StoredFileReader::Reason() const
{
    const std::string length = std::to_string(m_payloadLength);
    const std::string fileLength = std::to_string(m_file.Size());
    switch (m_status) {
        case Status::VALID:
            return std::string();
        case Status::NOT_OPENED: {
            struct stat st {};
            // Looks at the path as it is now, not as it was at opening. lstat does not follow a
            // link, so a link is reported as itself rather than as its target.
            if (lstat(m_path.c_str(), &st) != 0) {
                return "cannot open: " + platform::ErrorText(errno);
            }
            if (S_ISLNK(st.st_mode)) {
                return "a symbolic link, refused";
            }
            return S_ISREG(st.st_mode) ? "cannot open: not readable" : "not a regular file";
        }
        case Status::EMPTY:
            return "empty file";
        case Status::SHORT_LENGTH:
            return "file of " + fileLength + " bytes is shorter than its 8-byte length";
        case Status::ZERO_LENGTH:
            return "stored length is 0";
        case Status::LENGTH_NOT_BELOW_FILE:
            return "stored length " + length + " is not smaller than the file length " + fileLength;
        case Status::PAYLOAD_BEYOND_FILE:
            // This status is set only for files of at least 8 bytes, so the subtraction cannot
            // wrap.
            return "stored length " + length + " exceeds the " + std::to_string(m_file.Size() - LENGTH_BYTES) +
                   " payload bytes the file holds";
    }
    return "unknown";
}

}  // namespace yx
