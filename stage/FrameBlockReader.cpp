/*
 * Reads a length-prefixed block from an open stream in two steps: ReadLength finds and checks the
 * length, then ReadBlock copies that many bytes. The stream position is what links them, so the
 * caller must not move it in between. A length of 0 means refusal, never an empty block.
 */
#include "stage/FrameBlockReader.h"

#include <sys/types.h>

#include <climits>

#include "host/FileOperate.h"
#include "stage/StoredFileReader.h"

namespace yx {

namespace {

// False (logged) when the file ends before the length field at `offset`.
bool ReadLengthField(FILE *fp, uint64_t offset, uint64_t &length)
{
    uint8_t bytes[StoredFileReader::LENGTH_BYTES] = {0};
    size_t got = 0;
    // An offset above LLONG_MAX would turn negative as off_t. It is skipped like a failed seek,
    // leaving got at 0 so that the check below refuses it.
    if (offset <= static_cast<uint64_t>(LLONG_MAX) && fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0) {
        got = std::fread(bytes, 1, sizeof(bytes), fp);
    }
    if (got != sizeof(bytes)) {
        IPS_LOGE("fread size=%{public}zu, realSize=%{public}zu", got, sizeof(bytes));
        return false;
    }
    length = StoredFileReader::DecodeLength(bytes);
    return true;
}

}  // namespace

uint32_t FrameBlockReader::ReadLength(FILE *fp, uint64_t offset, platform::LogLevel sizeLevel)
{
    uint64_t length = 0;
    if (fp == nullptr || !ReadLengthField(fp, offset, length)) {
        return 0;
    }
    IPS_LOG(sizeLevel, "extra size: %{public}zu", static_cast<size_t>(length));
    if (length == 0) {
        IPS_LOGE("invalid extra size: %{public}zu", static_cast<size_t>(length));
        return 0;
    }
    // A length read from a damaged file is checked against what the file
    // holds after the field, which it was read from, so offset + 8 fits.
    const uint64_t fileSize = FileOperate::GetInstance().GetStreamSize(fp);
    const uint64_t start = offset + StoredFileReader::LENGTH_BYTES;
    // With a 100-byte file and offset 20, start is 28 and room is 72: a length of 72 passes and 73
    // is refused. The comparison keeps the subtraction from wrapping.
    const uint64_t room = fileSize >= start ? fileSize - start : 0;
    if (length > room) {
        IPS_LOGE("invalid extra size: %{public}zu, file holds %{public}zu bytes after offset %{public}zu",
                 static_cast<size_t>(length), static_cast<size_t>(room), static_cast<size_t>(offset));
        return 0;
    }
    // Keeps the cast below exact; 4294967296 would otherwise become 0.
    if (length > MAX_BLOCK_BYTES) {
        IPS_LOGE("invalid extra size: %{public}zu, more than a buffer holds (%{public}zu bytes)",
                 static_cast<size_t>(length), static_cast<size_t>(MAX_BLOCK_BYTES));
        return 0;
    }
    return static_cast<uint32_t>(length);
}

bool FrameBlockReader::ReadBlock(FILE *fp, void *dst, uint32_t length)
{
    const size_t realSize = std::fread(dst, 1, length, fp);
    // On a short read the bytes that did arrive stay in dst.
    if (realSize != length) {
        IPS_LOGE("fread size=%{public}zu, realSize=%{public}zu", realSize, static_cast<size_t>(length));
        return false;
    }
    return true;
}

}  // namespace yx
