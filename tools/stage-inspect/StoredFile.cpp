/*
 * Reads a file made of an 8-byte length and that many payload bytes, checking the length against
 * the file's size before allocating. On each failure payload is left empty and reason is set; on
 * success reason is untouched.
 */
#include "tools/stage-inspect/StoredFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "platform/ErrorText.h"

namespace inspect {

namespace {

constexpr uint64_t LENGTH_SIZE = 8;

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

}  // namespace

bool ReadStoredFile(const std::string &path, std::vector<uint8_t> &payload, std::string &reason)
{
    payload.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        reason = "cannot open: " + platform::ErrorText(errno);
        return false;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the check concerns the very file that is read.
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    auto fileLength = static_cast<uint64_t>(st.st_size);
    if (fileLength == 0) {
        reason = "empty file";
        return false;
    }
    uint8_t lengthBytes[LENGTH_SIZE] = {};
    if (std::fread(lengthBytes, 1, LENGTH_SIZE, file.get()) != LENGTH_SIZE) {
        reason = "file of " + std::to_string(fileLength) + " bytes is shorter than its 8-byte length";
        return false;
    }
    uint64_t length = 0;
    for (size_t i = 0; i < LENGTH_SIZE; ++i) {
        // The lowest byte comes first, whatever the host's order: 2C 01 followed by zeros gives 44
        // + 256 = 300.
        length |= static_cast<uint64_t>(lengthBytes[i]) << (8 * i);
    }
    if (length == 0) {
        reason = "stored length is 0";
        return false;
    }
    if (length >= fileLength) {
        reason = "stored length " + std::to_string(length) + " is not smaller than the file length " +
                 std::to_string(fileLength);
        return false;
    }
    // A 20-byte file holds 12 payload bytes: a length of 15 passes the test above and fails here.
    // A smaller length is accepted and the bytes after it are ignored.
    if (length > fileLength - LENGTH_SIZE) {
        reason = "stored length " + std::to_string(length) + " exceeds the " +
                 std::to_string(fileLength - LENGTH_SIZE) + " payload bytes the file holds";
        return false;
    }
    payload.resize(static_cast<size_t>(length));
    if (std::fread(payload.data(), 1, payload.size(), file.get()) != payload.size()) {
        payload.clear();
        reason = "payload cut short";
        return false;
    }
    return true;
}

}  // namespace inspect
