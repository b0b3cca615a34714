/*
 * Builds stored-file bytes in memory by putting a length prefix in front of an unchanged payload.
 */
#include "stage/StoredFileWriter.h"

#include "stage/StoredFileReader.h"

namespace yx {

std::string StoredFileWriter::Encode(const std::string &payload)
{
    return EncodeWithLength(payload.size(), payload);
}

std::string StoredFileWriter::EncodeWithLength(uint64_t storedLength, const std::string &payload)
{
    std::string bytes(StoredFileReader::LENGTH_BYTES, '\0');
    for (size_t i = 0; i < StoredFileReader::LENGTH_BYTES; ++i) {
        // Lowest byte first: length 258 gives 02 01 and then six zero bytes.
        bytes[i] = static_cast<char>((storedLength >> (8 * i)) & 0xFF);
    }
    return bytes + payload;
}

}  // namespace yx
